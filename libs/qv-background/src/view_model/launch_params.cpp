// Turning the launcher's choices and a prompt into the launch of a task, and
// checking a web chat before it is sent.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_domain_types/agent.hpp"

namespace qv_background::view_model {
namespace {

namespace fs = std::filesystem;
using qv_core::task_manager::AgentChoice;
using qv_core::task_manager::AgentSoftware;
using qv_core::task_manager::StartingPoint;
using qv_core::task_manager::TaskLaunchParamsBuilder;
using Error = LaunchParamsValidationError;
using Kind = LaunchParamsValidationError::Kind;

// Both bounds are allowed values, in minutes; 1440 is 24 hours. The InvalidTimeout text below
// spells out the same two numbers and has to change with them.
constexpr std::int32_t kMinTimeout = 1;
constexpr std::int32_t kMaxTimeout = 1440;

struct ErrorText {
  Kind kind;
  std::string_view text;  // "{}" stands for the payload
};

// Rows are found by their kind, so their order is free. A text without "{}" drops the payload,
// while the Builder row consists of nothing but the payload.
constexpr std::array<ErrorText, 9> kErrorTexts = {{
    {Kind::EmptyPrompt, "Prompt cannot be empty"},
    {Kind::MissingRepository, "Select a repository"},
    {Kind::InvalidRepository, "Selected repository is invalid: {}"},
    {Kind::MissingBranch, "Select a branch"},
    {Kind::InvalidBranch, "Selected branch is invalid: {}"},
    {Kind::MissingAgents, "Select at least one agent"},
    {Kind::InvalidAgent, "Selected agent is invalid: {}"},
    {Kind::InvalidTimeout, "Timeout must be between 1 and 1440 minutes"},
    {Kind::Builder, "{}"},
}};

// The built-in agents by id; any other id goes through the alias registry.
struct AgentKindRow {
  std::string_view id;
  AgentSoftware software;
};

constexpr std::array<AgentKindRow, 4> kBuiltInAgentKinds = {{
    {"codex", AgentSoftware::Codex},
    {"claude-code", AgentSoftware::Claude},
    {"gemini-cli", AgentSoftware::Gemini},
    {"opencode", AgentSoftware::Opencode},
}};

// The built-in ids are compared exactly and first, so the registry cannot give one of them another
// meaning. An empty result becomes InvalidAgent in agent_choices.
std::optional<AgentSoftware> agent_kind(std::string_view id) {
  for (const AgentKindRow& row : kBuiltInAgentKinds) {
    if (row.id == id)
      return row.software;
  }
  return qv_domain_types::agent::from_str_flexible(id);
}

// A URL as written; a local path, "~/" expanded through HOME, with every
// symbolic link resolved.
std::expected<std::string, Error> repository_location(const std::string& stored) {
  // The trimmed view is what gets resolved, but errors carry the stored text unchanged, so the
  // message shows what was actually configured.
  const std::string_view trimmed = qv_base::trim_unicode(stored);
  if (trimmed.empty())
    return std::unexpected(Error(Kind::InvalidRepository, stored));
  // Has to come before the file system steps: a URL is returned without a check that it exists,
  // whereas canonical() below would fail on it.
  if (trimmed.find("://") != std::string_view::npos)
    return std::string(trimmed);
  // The operating system reads a path only up to its first NUL, which would
  // resolve some other, shorter path.
  if (trimmed.find('\0') != std::string_view::npos)
    return std::unexpected(Error(Kind::InvalidRepository, stored));
  fs::path location(trimmed);
  const char* home = std::getenv("HOME");
  // With HOME set to "/home/dev", "~/src" becomes "/home/dev/src". The slash is cut off along with
  // the tilde because joining an absolute right-hand path would discard the home directory.
  // Without HOME the tilde stays an ordinary directory name.
  if (trimmed.starts_with("~/") && home != nullptr)
    location = fs::path(home) / trimmed.substr(2);
  std::error_code error;
  // canonical() needs the path to exist, so a missing directory ends as InvalidRepository. The
  // overload with an error code reports that without throwing. A relative path is resolved against
  // the current directory of the process.
  const fs::path resolved = fs::canonical(location, error);
  if (error)
    return std::unexpected(Error(Kind::InvalidRepository, stored));
  return resolved.string();
}

// Takes the pointer from effective_branch, where null means that no branch could be determined.
// The status is tested before the id, so an invalid branch is refused even if its id is "current".
std::expected<std::string, Error> branch_name(const LauncherBranch* branch) {
  if (branch == nullptr)
    return std::unexpected(Error(Kind::MissingBranch));
  if (branch->status == BranchStatus::Invalid)
    return std::unexpected(Error(Kind::InvalidBranch, branch->name));
  // The entry with this id stands for whatever is checked out, so its display name is ignored and
  // the launch gets "HEAD".
  if (branch->id == "current")
    return "HEAD";
  const std::string_view name = qv_base::trim_unicode(branch->name);
  if (name.empty())
    return std::unexpected(Error(Kind::MissingBranch));
  return std::string(name);
}

// Keeps the order of the counts, which matters because the caller takes the agent type from the
// first choice. One unknown id fails the whole list instead of being left out.
std::expected<std::vector<AgentChoice>, Error> agent_choices(std::span<const AgentCount> counts) {
  std::vector<AgentChoice> choices;
  for (const AgentCount& entry : counts) {
    const LauncherAgent& agent = entry.agent;
    const auto software = agent_kind(agent.id);
    if (!software)
      return std::unexpected(Error(Kind::InvalidAgent, agent.id));
    AgentChoice choice;
    choice.agent = {*software, agent.version};
    choice.model = agent.id;
    choice.count = entry.count;
    choice.display_name = agent.display_name;
    choices.push_back(std::move(choice));
  }
  // Success therefore implies at least one choice, which build_task_launch_params relies on when
  // it calls front().
  if (choices.empty())
    return std::unexpected(Error(Kind::MissingAgents));
  return choices;
}

}  // namespace

// Fills the payload into a copy of the row's text: InvalidAgent with payload "foo" gives "Selected
// agent is invalid: foo". One slot is replaced and the result is not searched again, so a "{}"
// inside the payload survives as it is.
std::string LaunchParamsValidationError::to_string() const {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.kind != kind_)
      continue;
    std::string text(entry.text);
    if (const std::size_t slot = text.find("{}"); slot != std::string::npos)
      text.replace(slot, 2, payload_);
    return text;
  }
  return payload_;  // not reached: every kind has a row
}

// The order of the checks decides which error is reported when several apply: prompt, repository,
// branch, agents, timeout, and last whatever the builder rejects.
std::expected<TaskLaunchParams, LaunchParamsValidationError>
LauncherViewModel::build_task_launch_params(std::string_view prompt_text) const {
  // The mentions are resolved once and used three times: to cut the directives out of the
  // description, to pick the repository and to work out the agents. A prompt made up of nothing
  // but directives, such as "@codex", therefore counts as empty.
  const std::vector<ResolvedMention> mentions = resolve_mentions(prompt_text);
  const std::string description(
      qv_base::trim_unicode(prompt_without_directives(prompt_text, mentions)));
  if (description.empty())
    return std::unexpected(Error(Kind::EmptyPrompt));

  // The last repository the prompt mentions wins over the selection.
  const LauncherRepository* repository = nullptr;
  // Walks backwards and stops at the first repository mention it meets. If that key is not in the
  // list, the selection applies, not an earlier mention.
  for (auto mention = mentions.rbegin(); mention != mentions.rend(); ++mention) {
    if (mention->kind != MentionKind::Repository)
      continue;
    const auto found = std::ranges::find(repositories, mention->key, &LauncherRepository::id);
    if (found != repositories.end())
      repository = &*found;
    break;
  }
  if (repository == nullptr) {
    const auto found =
        std::ranges::find(repositories, selected_repository, &LauncherRepository::id);
    if (found == repositories.end())
      return std::unexpected(Error(Kind::MissingRepository));
    repository = &*found;
  }

  const std::string location = QV_TRY(repository_location(repository->path));
  // A repository chosen by mention need not be the selected one; effective_branch then supplies
  // its first branch instead of the selected branch.
  const std::string branch = QV_TRY(branch_name(effective_branch(*repository)));
  std::vector<AgentChoice> choices = QV_TRY(agent_choices(effective_agent_counts(mentions)));
  if (timeout_minutes < kMinTimeout || timeout_minutes > kMaxTimeout)
    return std::unexpected(Error(Kind::InvalidTimeout));

  // Read before the builder call below moves `choices` away.
  const AgentSoftware first_kind = choices.front().agent.software;
  TaskLaunchParamsBuilder builder;
  // One launcher switch can feed several settings that must agree: record_session sets both
  // recording options, and notify_only sets the delivery method, the metadata commits and the
  // notifications. A timeout of 30 is passed as "30m".
  builder.starting_point({StartingPoint::RepositoryBranch{location, branch}})
      .working_copy_mode(working_copy_mode)
      .description(description)
      .agents(std::move(choices))
      .agent_type(first_kind)
      .split_mode(split_mode)
      .focus(false)
      .record(record_session)
      .record_output(record_session)
      .timeout(std::to_string(timeout_minutes) + "m")
      .allow_egress(network_access)
      .allow_containers(containers)
      .allow_web_search(web_search)
      .delivery_method(notify_only ? "notify-only" : "metadata-commits")
      .create_metadata_commits(!notify_only)
      .notifications(notify_only)
      .task_id(next_task_id());
  if (auto title = task_title(description))
    builder.title(std::move(*title));
  auto params = builder.build();
  if (!params)
    return std::unexpected(Error(Kind::Builder, params.error().with_causes()));
  return std::move(*params);
}

// Returns the message to show, or nothing if the chat may be sent. The first failing check wins.
std::optional<std::string> LauncherViewModel::validate_web_chat_submit(
    std::string_view prompt_text) const {
  const std::vector<ResolvedMention> mentions = resolve_mentions(prompt_text);
  if (qv_base::trim_unicode(prompt_without_directives(prompt_text, mentions)).empty())
    return "Prompt cannot be empty";
  const std::vector<ChatServiceRef> services = effective_chat_services(mentions);
  // One service that is not ready blocks the whole submission, even if others are. With no
  // services the loop does nothing and the check after it answers.
  for (const ChatService& service : services) {
    if (service.availability != ChatServiceAvailability::Ready)
      return service.label +
             " is not ready: " + qv_base::to_ascii_lower(label(service.availability));
  }
  if (services.empty())
    return "Select at least one available web chat service";
  // Looks at capabilities mentioned in the prompt, such as "/research". It is enough that one of
  // the services supports the capability; `supported_by` points to the ChatService flag that says
  // so.
  for (const ChatCapabilityInfo& capability : chat_capabilities()) {
    const bool asked = std::ranges::any_of(mentions, [&](const ResolvedMention& mention) {
      return mention.kind == MentionKind::Capability && mention.key == capability.key;
    });
    const bool offered = std::ranges::any_of(
        services, [&](const ChatService& service) { return service.*capability.supported_by; });
    if (asked && !offered)
      return std::string(capability.label) + " is not supported by the selected services";
  }
  return std::nullopt;
}

}  // namespace qv_background::view_model
