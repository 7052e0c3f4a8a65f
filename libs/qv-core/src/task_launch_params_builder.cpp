/*
 * Collects the settings of a task launch and turns them into one checked TaskLaunchParams. Setters
 * only store values; build() empties the builder, checks that the required slots are set and
 * usable, looks at the starting point last, and then assembles and logs the record. The first
 * problem found is returned as an error chain with a message meant for the user. Checking a
 * repository may touch the file system of the host.
 */
#include <qv_core/task_launch_params.hpp>

#include "absolute_url.hpp"

#include <qv_base/error_chain.hpp>
#include <qv_base/quoted.hpp>
#include <qv_base/text.hpp>
#include <qv_trace/trace.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "agent_choice_debug.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_core::task_manager {
namespace {

// Empty or white space only; a byte that is not UTF-8 is not white space.
bool is_blank(std::string_view text) {
  return qv_base::trim_unicode(text).empty();
}

// The operating system's description of an errno value, as shown to users.
std::string os_error_text(int error_number) {
  // On Linux, error 2 reads "No such file or directory (os error 2)".
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

// Accepts an absolute URL or a path that resolves on this host. The URL test comes first, so a
// repository given as a URL causes no file-system access. When both fail, the message gives both
// reasons, since the text alone does not show which form the user meant.
std::expected<void, qv_base::ErrorChain> check_repository(const std::string& repository) {
  const auto as_url = qv_core::detail::check_absolute_url(repository);
  if (as_url)
    return {};
  // realpath resolves relative paths against the current directory and
  // follows every symbolic link; the canonical result itself is not kept.
  const auto canonical = qv_platform::posix_host_calls()->realpath(repository);
  if (canonical)
    return {};
  const int resolve_error = canonical.error().code;
  return std::unexpected(qv_base::ErrorChain("Invalid repository: not a valid URL (" +
                                             as_url.error().with_causes() + ") or file path (" +
                                             os_error_text(resolve_error) + "): " + repository));
}

// Checks the fields of whichever alternative is held. The visitor needs an overload for each one,
// so a new kind of starting point does not compile until its checks are written.
std::expected<void, qv_base::ErrorChain> check_starting_point(const StartingPoint& starting_point) {
  struct Checker {
    std::expected<void, qv_base::ErrorChain> operator()(
        const StartingPoint::RepositoryBranch& v) const {
      // Blank text is caught before check_repository so that the user sees a short message and not
      // a pair of URL and path errors.
      if (is_blank(v.repository))
        return std::unexpected(qv_base::ErrorChain("Repository cannot be empty"));
      if (is_blank(v.branch))
        return std::unexpected(qv_base::ErrorChain("Branch cannot be empty"));
      return check_repository(v.repository);
    }
    std::expected<void, qv_base::ErrorChain> operator()(
        const StartingPoint::RepositoryCommit& v) const {
      if (is_blank(v.repository))
        return std::unexpected(qv_base::ErrorChain("Repository cannot be empty"));
      // Only blankness is tested; whether the commit exists in the repository is not looked up
      // here.
      if (is_blank(v.commit))
        return std::unexpected(qv_base::ErrorChain("Commit cannot be empty"));
      return check_repository(v.repository);
    }
    std::expected<void, qv_base::ErrorChain> operator()(
        const StartingPoint::FilesystemSnapshot& v) const {
      // An id with any visible text passes, whether or not such a snapshot exists.
      if (is_blank(v.snapshot_id))
        return std::unexpected(qv_base::ErrorChain("Snapshot ID cannot be empty"));
      return {};
    }
  };
  return std::visit(Checker{}, starting_point.value);
}

constexpr std::string_view kTarget = "qv_core::task_manager";

void log_built(const TaskLaunchParams& params) {
  // Leaves before any of the texts below are built when debug output is off for this target.
  if (!qv_trace::enabled(qv_trace::Level::debug, kTarget))
    return;
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  QV_DEBUG(kTarget, "Starting point: " + debug_string(params.starting_point));
  QV_DEBUG(kTarget, "Working copy mode: " + std::string(qv_domain_types::fs_snapshots::debug_name(
                                                params.working_copy_mode)));
  QV_DEBUG(kTarget, "Description: " + params.description);
  QV_DEBUG(kTarget, "Models: " + qv_core::detail::debug_string(params.models));
  QV_DEBUG(kTarget,
           "Agent type: " + std::string(qv_domain_types::agent::to_string(params.agent_type)));
  QV_DEBUG(kTarget,
           "Split mode: " + std::string(qv_domain_types::task::debug_name(params.split_mode)));
  QV_DEBUG(kTarget, "Focus: " + flag(params.focus));
  QV_DEBUG(kTarget, "Record: " + flag(params.record));
  // The log covers only part of the record; environment variables, labels and the output settings,
  // for example, are not in it.
  QV_DEBUG(kTarget, "Task ID: " + params.task_id);
}

}  // namespace

// Names the alternative and its fields for the debug log. This is not the JSON form, which
// to_json_value writes separately, so changing one does not change the other.
std::string debug_string(const StartingPoint& starting_point) {
  struct Renderer {
    std::string operator()(const StartingPoint::RepositoryBranch& v) const {
      return "RepositoryBranch { repository: " + qv_base::quoted(v.repository) +
             ", branch: " + qv_base::quoted(v.branch) + " }";
    }
    std::string operator()(const StartingPoint::RepositoryCommit& v) const {
      return "RepositoryCommit { repository: " + qv_base::quoted(v.repository) +
             ", commit: " + qv_base::quoted(v.commit) + " }";
    }
    std::string operator()(const StartingPoint::FilesystemSnapshot& v) const {
      return "FilesystemSnapshot { snapshot_id: " + qv_base::quoted(v.snapshot_id) + " }";
    }
  };
  return std::visit(Renderer{}, starting_point.value);
}

// Like the other setters, this returns the builder for chaining, replaces any earlier value and
// checks nothing. The required slots are kept apart from rest_ as optionals, so build() can tell a
// value never set from one set to empty text.
TaskLaunchParamsBuilder& TaskLaunchParamsBuilder::starting_point(StartingPoint value) {
  starting_point_ = std::move(value);
  return *this;
}
TaskLaunchParamsBuilder& TaskLaunchParamsBuilder::working_copy_mode(WorkingCopyMode value) {
  working_copy_mode_ = value;
  return *this;
}
TaskLaunchParamsBuilder& TaskLaunchParamsBuilder::description(std::string value) {
  description_ = std::move(value);
  return *this;
}
TaskLaunchParamsBuilder& TaskLaunchParamsBuilder::agents(std::vector<AgentChoice> value) {
  // Stored as models_, so leaving out this call is reported as missing models.
  models_ = std::move(value);
  return *this;
}
TaskLaunchParamsBuilder& TaskLaunchParamsBuilder::task_id(std::string value) {
  task_id_ = std::move(value);
  return *this;
}

// The remaining slots map one to one onto fields of the record.
#define QV_BUILDER_SETTER(name, type)                                  \
  TaskLaunchParamsBuilder& TaskLaunchParamsBuilder::name(type value) { \
    rest_.name = std::move(value);                                     \
    return *this;                                                      \
  }
// These need no presence check in build(). An optional field that is never set stays empty and is
// later written to JSON as null.
QV_BUILDER_SETTER(agent_type, AgentSoftware)
QV_BUILDER_SETTER(split_mode, SplitMode)
QV_BUILDER_SETTER(focus, bool)
QV_BUILDER_SETTER(record, bool)
QV_BUILDER_SETTER(output_config, OutputConfig)
QV_BUILDER_SETTER(sandbox_profile, std::string)
QV_BUILDER_SETTER(fs_snapshots, std::string)
QV_BUILDER_SETTER(devcontainer_path, std::string)
QV_BUILDER_SETTER(allow_egress, bool)
QV_BUILDER_SETTER(allow_containers, bool)
QV_BUILDER_SETTER(allow_vms, bool)
QV_BUILDER_SETTER(allow_web_search, bool)
QV_BUILDER_SETTER(interactive_mode, bool)
QV_BUILDER_SETTER(record_output, bool)
QV_BUILDER_SETTER(timeout, std::string)
QV_BUILDER_SETTER(llm_provider, std::string)
QV_BUILDER_SETTER(environment_variables, TextPairs)
QV_BUILDER_SETTER(delivery_method, std::string)
QV_BUILDER_SETTER(target_branch, std::string)
QV_BUILDER_SETTER(create_metadata_commits, bool)
QV_BUILDER_SETTER(notifications, bool)
QV_BUILDER_SETTER(labels, TextPairs)
QV_BUILDER_SETTER(fleet, std::string)
QV_BUILDER_SETTER(mcp_servers, std::vector<McpServerConfig>)
QV_BUILDER_SETTER(with_extensions, std::vector<std::string>)
QV_BUILDER_SETTER(headless, bool)
QV_BUILDER_SETTER(title, std::string)
QV_BUILDER_SETTER(arena_workspace_mode, WorkingCopyMode)
#undef QV_BUILDER_SETTER

std::expected<TaskLaunchParams, qv_base::ErrorChain> TaskLaunchParamsBuilder::build() {
  // Taking the slots out first releases them on every path.
  TaskLaunchParamsBuilder slots = std::move(*this);
  *this = TaskLaunchParamsBuilder{};

  // The builder is already back to its initial state here, so after a failure every value must be
  // set again before another attempt. All five presence checks come before the content checks:
  // with no task id and a blank description, the error is about the missing id. These checks also
  // make the dereferences further down valid.
  if (!slots.starting_point_)
    return std::unexpected(qv_base::ErrorChain("Starting point is required"));
  if (!slots.working_copy_mode_)
    return std::unexpected(qv_base::ErrorChain("Working copy mode is required"));
  if (!slots.description_)
    return std::unexpected(qv_base::ErrorChain("Description is required"));
  if (!slots.models_)
    return std::unexpected(qv_base::ErrorChain("Models are required"));
  if (!slots.task_id_)
    return std::unexpected(qv_base::ErrorChain("Task ID is required"));
  if (is_blank(*slots.description_))
    return std::unexpected(qv_base::ErrorChain("Task description cannot be empty"));
  // A list that was set but holds nothing gets its own message, different from a list never set.
  if (slots.models_->empty())
    return std::unexpected(qv_base::ErrorChain("At least one model must be selected"));
  if (is_blank(*slots.task_id_))
    return std::unexpected(qv_base::ErrorChain("Task ID cannot be empty"));
  // Placed last because it is the one check that can reach the file system; cheaper mistakes are
  // reported without it.
  if (auto checked = check_starting_point(*slots.starting_point_); !checked) {
    return std::unexpected(std::move(checked).error());
  }

  // Start from the optional settings, then fill in the required fields. The order matters: moving
  // rest_ in afterwards would overwrite them.
  TaskLaunchParams params = std::move(slots.rest_);
  params.starting_point = std::move(*slots.starting_point_);
  params.working_copy_mode = *slots.working_copy_mode_;
  params.description = std::move(*slots.description_);
  params.models = std::move(*slots.models_);
  params.task_id = std::move(*slots.task_id_);
  // Logged only once every check has passed, so a refused launch leaves none of these lines.
  log_built(params);
  return params;
}

}  // namespace qv_core::task_manager
