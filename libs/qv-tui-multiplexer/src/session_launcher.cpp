/*
 * Runs a task launch as a coroutine in two passes: the task manager first prepares the requested
 * instances one by one, then a Placement gives the prepared ones their panes. A failure in either
 * pass drops only that instance and adds its text to one shared error list. Placement remembers
 * the window and pane it placed last, which decides whether the next session opens the task layout
 * or splits, so the order of placing matters. On tmux the new windows and panes are dressed right
 * after they open. Finally outcome() turns the started sessions, the errors and the requested
 * total into the result.
 */
#include "qv_tui_multiplexer/session_launcher.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/utf8.hpp"
#include "qv_core/agent_executor.hpp"
#include "qv_trace/trace.hpp"
#include "qv_tui_multiplexer/session_launcher/tmux_presentation.hpp"
#include "qv_tui_multiplexer/task_layout.hpp"

namespace qv_tui_multiplexer::session_launcher {
namespace {

using qv_core::agent_executor::AgentExecutor;
using qv_core::task_manager::AgentChoice;
using qv_core::task_manager::PreparedSession;
using qv_core::task_manager::TaskLaunchParams;
using qv_core::task_manager::TaskLaunchResult;
using qv_core::task_manager::TaskManager;
using qv_mux_core::CommandOptions;
using qv_mux_core::EnvVar;
using qv_mux_core::PaneId;
using qv_mux_core::PaneLocation;
using qv_mux_core::WindowId;

constexpr std::string_view kTarget = "qv_tui_multiplexer::session_launcher";
// Half of the pane being split. As later sessions split the newest pane, a tool that honours this
// gives three sessions a half, a quarter and a quarter.
constexpr std::uint8_t kFollowUpPercent = 50;

// One agent instance the task manager prepared.
struct PreparedInstance {
  // Names this one instance in pane tags, logs and the result; it differs from the request's task
  // id when more than one instance is asked for.
  std::string session_id;
  PreparedSession session;
  std::filesystem::path working_dir;
  // The request's choice as given, count and tier included.
  AgentChoice agent;
};

// The separator goes between texts only, so a single text comes out bare and an empty list gives
// an empty string.
std::string joined(std::span<const std::string> texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0)
      out += separator;
    out += texts[i];
  }
  return out;
}

// Adds up in 64 bits from the typed zero: counts of 2 and 1 give 3, and a choice with count 0 adds
// nothing.
std::uint64_t instance_total(const TaskLaunchParams& params) {
  return std::accumulate(
      params.models.begin(), params.models.end(), std::uint64_t{0},
      [](std::uint64_t sum, const AgentChoice& choice) { return sum + choice.count; });
}

// Two different agents, one instance each: the user asked to compare them,
// so one without the other is no result.
bool is_arena(const TaskLaunchParams& params, std::uint64_t total) {
  // Only the software is compared, so two choices of one agent with different models or versions
  // are no arena, and neither is one choice with count 2.
  const auto& models = params.models;
  return models.size() == 2 && total == 2 && models[0].count == 1 && models[1].count == 1 &&
         models[0].agent.software != models[1].agent.software;
}

std::string instance_session_id(const TaskLaunchParams& params, std::size_t choice_position,
                                std::uint64_t instance_counter) {
  const AgentChoice& choice = params.models[choice_position];
  // A request for exactly one instance keeps the bare task id: task "7" stays "7", while one
  // choice with count 3 gives "7-0", "7-1" and "7-2".
  if (params.models.size() == 1 && choice.count == 1)
    return params.task_id;
  const std::uint64_t suffix = choice.count == 1 ? choice_position : instance_counter;
  return params.task_id + "-" + std::to_string(suffix);
}

// Copies the whole request so that its other settings carry over, then narrows it to one session:
// the session id takes the place of the task id, and the only choice left has count 1 and no tier.
TaskLaunchParams instance_request(const TaskLaunchParams& params, const AgentChoice& choice,
                                  const std::string& session_id) {
  TaskLaunchParams request = params;
  request.task_id = session_id;
  AgentChoice single = choice;
  single.count = 1;
  single.tier.reset();
  request.models = {std::move(single)};
  return request;
}

// Every argument becomes exactly one shell word, whatever bytes it holds.
std::string agent_command(const PreparedSession& session, bool is_tmux) {
  std::vector<std::string> words;
  words.reserve(session.agent_argv.size());
  for (const std::string& argument : session.agent_argv)
    words.push_back(AgentExecutor::shell_escape(qv_base::utf8_lossy(argument)));
  // Words are escaped before they are joined, so the spaces added here stay separators; the tmux
  // prefix then goes in front of the finished command.
  const std::string command = joined(words, " ");
  return is_tmux ? wrap_command_with_tmux_term_bce(command) : command;
}

// The last four bytes of `session_id`, widened to start on a character.
std::string_view short_suffix(std::string_view session_id) {
  // Ids shorter than four bytes are taken whole. Otherwise the cut may fall inside a UTF-8
  // character, whose continuation bytes look like 10xxxxxx, so it moves back to the lead byte:
  // "task-17" gives "k-17", while "aé123" (six bytes) moves from 2 to 1 and gives "é123".
  std::size_t start = session_id.size() < 4 ? 0 : session_id.size() - 4;
  while (start > 0 && (static_cast<unsigned char>(session_id[start]) & 0xC0) == 0x80)
    --start;
  return session_id.substr(start);
}

std::string window_name(const TaskLaunchParams& params, const std::string& session_id) {
  // Title "Fix login" and session "task-17" give "Fix login [k-17]"; only an absent title, not an
  // empty one, selects the plain name.
  if (params.title)
    return *params.title + " [" + std::string(short_suffix(session_id)) + "]";
  return "qv-task-" + session_id;
}

// The task id is the same on all panes of a launch, while the session id belongs to the pane's own
// instance.
void tag_pane(const PaneId& pane, const std::string& task_id, const std::string& session_id) {
  best_effort_set_tmux_pane_title(pane, "qv-task-" + session_id);
  best_effort_set_tmux_pane_user_option(pane, "@qv_task_id", task_id);
  best_effort_set_tmux_pane_user_option(pane, "@qv_session_id", session_id);
  best_effort_set_tmux_pane_remain_on_exit(pane);
}

void dress_task_window(const PaneLocation& placed, const TaskLaunchParams& params,
                       const std::string& session_id) {
  // Automatic renaming goes off first, so that tmux does not replace the name set next with that
  // of the running command.
  best_effort_disable_tmux_window_auto_rename(placed.window);
  best_effort_rename_tmux_window(placed.window, window_name(params, session_id));
  best_effort_set_tmux_window_background(placed.window);
  best_effort_enable_tmux_window_mouse(placed.window);
  tag_pane(placed.pane, params.task_id, session_id);
}

// Leaves the window's name alone: it was set with the first placed session, and renaming here
// would swap in the suffix of a later one.
void dress_follow_up_pane(const PaneLocation& placed, const TaskLaunchParams& params,
                          const std::string& session_id) {
  tag_pane(placed.pane, params.task_id, session_id);
  best_effort_set_tmux_window_background(placed.window);
  best_effort_enable_tmux_window_mouse(placed.window);
}

// One preparation per instance, strictly one after another, so that the
// prepared sessions and the failures keep the order of the request.
asio::awaitable<std::vector<PreparedInstance>> prepare_instances(const TaskManager& task_manager,
                                                                 const TaskLaunchParams& params,
                                                                 std::vector<std::string>& errors) {
  std::vector<PreparedInstance> prepared;
  std::uint64_t instance_counter = 0;
  for (std::size_t position = 0; position < params.models.size(); ++position) {
    const AgentChoice& choice = params.models[position];
    // Counts from 1 so the log reads "instance 1/3"; a count of 0 prepares nothing.
    // instance_counter runs from 0 and goes on across the choices.
    for (std::uint64_t instance = 1; instance <= choice.count; ++instance) {
      std::string session_id = instance_session_id(params, position, instance_counter);
      QV_INFO(kTarget, "Launching task for agent '" +
                           std::string(qv_domain_types::agent::to_string(choice.agent.software)) +
                           "' with version '" + choice.agent.version + "' and model '" +
                           choice.model + "' (instance " + std::to_string(instance) + "/" +
                           std::to_string(choice.count) + ") with session ID: " + session_id);
      // Advances before the outcome is known, so a failed preparation still uses up its number: if
      // "7-1" fails, the next instance is "7-2".
      ++instance_counter;
      auto session =
          co_await task_manager.prepare_session(instance_request(params, choice, session_id));
      if (!session) {
        std::string error =
            "Failed to prepare session for " + session_id + ": " + session.error().with_causes();
        QV_ERROR(kTarget, error);
        errors.push_back(std::move(error));
        continue;
      }
      // Taken out before the push below, which moves the session away first; reading the directory
      // from it there would see a moved-from object.
      std::filesystem::path working_dir = session->working_dir;
      prepared.push_back(
          {std::move(session_id), std::move(*session), std::move(working_dir), choice});
    }
  }
  co_return prepared;
}

// Where each prepared session goes: the first pane through the task layout, every
// later one split from the pane placed before it.
class Placement {
 public:
  // Keeps pointers to both arguments, so the backend and the request must outlive this object.
  Placement(const qv_mux_core::Multiplexer& backend, const TaskLaunchParams& params)
      : backend_(&backend), params_(&params), is_tmux_(backend.id() == "tmux") {}

  // Where the instance's pane went, or the error text the launch reports.
  [[nodiscard]] std::expected<PaneLocation, std::string> place(const PreparedInstance& instance) {
    const std::string command = agent_command(instance.session, is_tmux_);
    QV_INFO(kTarget, "Generated agent command for " + instance.session_id + ": " + command);
    const std::span<const EnvVar> env = instance.session.env;
    // The split path hands this straight to the backend, so an empty list is turned into "no
    // environment" here already.
    const auto environment =
        env.empty() ? std::nullopt : std::optional<std::span<const EnvVar>>(env);

    // window_ stays empty until a pane has been placed. If the first session fails, the second
    // opens the task layout in its stead, and the third splits from the second.
    auto placed = window_ ? split_from_last_pane(instance, command, environment)
                          : open_task_layout(instance, command, environment);
    if (!placed) {
      QV_ERROR(kTarget, "Task launch failed for " + instance.session_id + ": " + placed.error());
      return std::unexpected("Failed to create task layout for " + instance.session_id + ": " +
                             placed.error());
    }
    // Reached only on success, so after a failure the next session still splits from the last pane
    // that did open.
    window_ = placed->window;
    last_pane_ = placed->pane;
    return placed;
  }

 private:
  using Environment = std::optional<std::span<const EnvVar>>;

  std::expected<PaneLocation, std::string> open_task_layout(const PreparedInstance& instance,
                                                            const std::string& command,
                                                            Environment environment) const {
    // Borrows the command, directory and environment, which live until the call below returns. The
    // id is the task's, not the session's, so a new window first appears as "qv-task-<task id>";
    // on tmux it is renamed afterwards.
    const TaskLayoutSpec spec{
        .environment = environment,
        .task_id = params_->task_id,
        .working_directory = &instance.working_dir,
        .agent_command = command,
        .focus = params_->focus,
        // tmux keeps every task in a window of its own.
        .split = is_tmux_ ? SplitMode::None : params_->split_mode,
    };
    auto layout = AwMultiplexer(*backend_).place_task_layout(spec);
    if (!layout)
      return std::unexpected(layout.error().to_string());
    const PaneLocation placed{.window = std::move(layout->window),
                              .pane = std::move(layout->agent_pane)};
    if (is_tmux_)
      dress_task_window(placed, *params_, instance.session_id);
    return placed;
  }

  std::expected<PaneLocation, std::string> split_from_last_pane(const PreparedInstance& instance,
                                                                const std::string& command,
                                                                Environment environment) const {
    const CommandOptions options{.cwd = &instance.working_dir, .env = environment};
    // The requested direction applies here on tmux too, although the first pane ignored it; a
    // split mode of None leaves the direction to the backend.
    auto pane = backend_->split_pane(window_, last_pane_, split_direction_of(params_->split_mode),
                                     kFollowUpPercent, options, command);
    if (!pane)
      return std::unexpected(pane.error().to_string());
    // The backend returns only the new pane, so the window is the one remembered from the first
    // placement; place() comes here only once it is set.
    const PaneLocation placed{.window = *window_, .pane = std::move(*pane)};
    if (is_tmux_)
      dress_follow_up_pane(placed, *params_, instance.session_id);
    return placed;
  }

  const qv_mux_core::Multiplexer* backend_;
  const TaskLaunchParams* params_;
  bool is_tmux_;
  // Both are set together after a successful placement and name the pane the next session splits
  // from.
  std::optional<WindowId> window_;
  std::optional<PaneId> last_pane_;
};

TaskLaunchResult outcome(std::uint64_t total, bool arena, const std::vector<std::string>& launched,
                         std::vector<std::filesystem::path> working_dirs,
                         const std::vector<std::string>& errors) {
  // Checked before the arena rule, so a launch with no started session gets this message in either
  // case; a request whose counts are all 0 ends here as well, with an empty error list.
  if (launched.empty())
    return {TaskLaunchResult::Failure{"All task launches failed: " + joined(errors, "; ")}};
  // With one of two started the text begins "Arena launch incomplete: started 1/2 session(s)
  // (7-0)". The pane that did start is not closed here.
  if (arena && launched.size() < total) {
    std::string message = "Arena launch incomplete: started " + std::to_string(launched.size()) +
                          "/" + std::to_string(total) + " session(s) (" + joined(launched, ", ") +
                          ")";
    if (!errors.empty())
      message += "; errors: " + joined(errors, "; ");
    return {TaskLaunchResult::Failure{std::move(message)}};
  }
  if (!errors.empty())
    QV_WARN(kTarget, "Some tasks failed to launch: " + joined(errors, "; "));
  return {TaskLaunchResult::Success{launched, std::move(working_dirs)}};
}

}  // namespace

asio::awaitable<TaskLaunchResult> SessionLauncher::launch_via_task_manager(
    qv_core::task_manager::SharedTaskManager task_manager, TaskLaunchParams params) const {
  QV_INFO(kTarget, "Starting task launch for description: " + params.description + " with " +
                       std::to_string(params.models.size()) + " model(s)");
  const std::uint64_t total = instance_total(params);
  const bool arena = is_arena(params, total);

  std::vector<std::string> errors;
  // The coroutine borrows `params` and `errors` by reference; both live in this frame until the
  // await is over. All preparations finish before the first pane opens.
  const std::vector<PreparedInstance> prepared =
      co_await prepare_instances(*task_manager, params, errors);

  std::vector<std::string> launched;
  std::vector<std::filesystem::path> working_dirs;
  // Points into this frame and at the launcher's backend, so the launcher must stay alive until
  // the operation completes.
  Placement placement(*backend_, params);
  for (const PreparedInstance& instance : prepared) {
    auto placed = placement.place(instance);
    if (!placed) {
      // Lands behind the preparation errors, so the report lists those first.
      errors.push_back(std::move(placed.error()));
      continue;
    }
    // The pane runs whether or not the daemon learns where: a failed
    // registration costs only the daemon's view of it.
    (void)co_await task_manager->register_external_session(
        instance.session_id, 0, std::string(backend_->id()), placed->window, placed->pane,
        instance.agent);
    QV_INFO(kTarget, "Task launched successfully with ID: " + instance.session_id);
    // Both lists grow together, so a session and its directory share the same index in the result.
    launched.push_back(instance.session_id);
    working_dirs.push_back(instance.working_dir);
  }
  co_return outcome(total, arena, launched, std::move(working_dirs), errors);
}

}  // namespace qv_tui_multiplexer::session_launcher
