// The rows of the nine side panels. Each panel has one builder; every
// builder sees the prompt's resolved mentions, since some rows show what the
// prompt overrides.

#include <algorithm>
#include <array>
#include <span>

#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_background/view_model/task_text.hpp"

namespace qv_background::view_model {
namespace {

using Mentions = std::span<const ResolvedMention>;

// Only the key, title and kind are set here; each other field keeps the default of
// LauncherPanelRow, so a builder fills in just the fields its panel uses.
LauncherPanelRow row(std::string key, std::string title, PanelRowKind kind) {
  LauncherPanelRow built;
  built.key = std::move(key);
  built.title = std::move(title);
  built.kind = kind;
  return built;
}

// Dividers share the empty key and so cannot be told apart by it. Highlight code recognizes them
// by kind instead.
LauncherPanelRow divider() {
  return row("", "", PanelRowKind::Divider);
}

std::string minutes_text(std::int32_t minutes) {
  return std::to_string(minutes) + " min";
}

// Returns a pointer into the range itself, so it is valid just as long as the range is neither
// changed nor destroyed. Null means no entry matched; with duplicate keys the first entry wins.
template <class Range, class Projection>
auto find_entry(const Range& range, std::string_view key, Projection projection)
    -> decltype(&*std::ranges::begin(range)) {
  const auto found = std::ranges::find(range, key, projection);
  return found == std::ranges::end(range) ? nullptr : &*found;
}

// The repository a task would use: the last repository the prompt mentions
// when it names one, else the selected one.
const LauncherRepository* effective_repository(const LauncherViewModel& model, Mentions mentions) {
  // Searching from the back makes the later mention win: with mentions of A and then B in the
  // list, B is found first.
  const auto last_mention = std::ranges::find_if(
      mentions.rbegin(), mentions.rend(),
      [](const ResolvedMention& mention) { return mention.kind == MentionKind::Repository; });
  if (last_mention != mentions.rend()) {
    // A mentioned key that no longer names an entry of the repositories is not an error; control
    // falls through to the selected repository.
    if (const LauncherRepository* mentioned =
            find_entry(model.repositories, last_mention->key, &LauncherRepository::id))
      return mentioned;
  }
  // Null when the selected id names no repository either, so callers have to test the result.
  return find_entry(model.repositories, model.selected_repository, &LauncherRepository::id);
}

// Yields one row that is permanently checked. Activating it changes no selection;
// activate_panel_row merely goes back a level for the "workspace:" prefix.
std::vector<LauncherPanelRow> workspace_rows(const LauncherViewModel& model, Mentions) {
  LauncherPanelRow workspace =
      row("workspace:" + model.workspace_label, model.workspace_label, PanelRowKind::Radio);
  workspace.detail = "Current workspace";
  workspace.checked = true;
  return {std::move(workspace)};
}

// The key carries the model's identifier behind "manager:". activate_panel_row strips that prefix
// and passes the rest to select_manager_model, so the prefix here and the one in the choice table
// have to stay the same.
std::vector<LauncherPanelRow> manager_rows(const LauncherViewModel& model, Mentions) {
  std::vector<LauncherPanelRow> rows;
  for (const ManagerModel& manager : model.manager_models) {
    // The reference from emplace_back holds until the vector next grows, which is why it is used
    // within one pass of the loop and not kept.
    LauncherPanelRow& entry =
        rows.emplace_back(row("manager:" + manager.model, manager.label, PanelRowKind::Radio));
    entry.detail = manager.provider;
    entry.checked = manager.model == model.selected_manager_model;
  }
  return rows;
}

LauncherPanelRow switch_row(std::string key, std::string title, bool on) {
  LauncherPanelRow entry = row(std::move(key), std::move(title), PanelRowKind::Switch);
  entry.checked = on;
  return entry;
}

LauncherPanelRow valued_row(std::string key, std::string title, std::string value,
                            PanelRowKind kind) {
  LauncherPanelRow entry = row(std::move(key), std::move(title), kind);
  entry.value = std::move(value);
  return entry;
}

// Shows the repository and branch a task would really use, so a mention in the prompt can change
// these two lines without touching the stored selection. The plain keys are looked up in the
// sub-panel, cycle, stepper and switch tables of the panel code; a key renamed on one side alone
// would leave its row without effect.
std::vector<LauncherPanelRow> task_options_rows(const LauncherViewModel& model, Mentions mentions) {
  const LauncherRepository* repository = effective_repository(model, mentions);
  // The branch depends on the repository and is asked for just when there is one. Without either,
  // the row stays in place with an empty value.
  const LauncherBranch* branch =
      repository == nullptr ? nullptr : model.effective_branch(*repository);
  return {
      valued_row("repository", "Repository", repository ? repository->name : "",
                 PanelRowKind::Navigate),
      valued_row("branch", "Branch", branch ? branch->name : "", PanelRowKind::Navigate),
      valued_row("agents", "Agents", model.agent_summary(), PanelRowKind::Navigate),
      divider(),
      valued_row("split", "Opens in", std::string(label(model.split_mode)), PanelRowKind::Cycle),
      valued_row("working-copy", "Working copy", std::string(label(model.working_copy_mode)),
                 PanelRowKind::Cycle),
      valued_row("delivery", "Delivery", std::string(delivery_label(model.notify_only)),
                 PanelRowKind::Cycle),
      valued_row("timeout", "Timeout", minutes_text(model.timeout_minutes), PanelRowKind::Stepper),
      divider(),
      switch_row("record", "Record session", model.record_session),
      switch_row("web-search", "Web search", model.web_search),
      switch_row("network", "Network access", model.network_access),
      switch_row("containers", "Containers", model.containers),
  };
}

std::vector<LauncherPanelRow> agents_rows(const LauncherViewModel& model, Mentions) {
  std::vector<LauncherPanelRow> rows;
  for (const LauncherAgent& agent : model.agents) {
    const auto selected = model.agent_selection.find(agent.id);
    // An agent missing from the selection map counts as zero copies, the same as one stored with
    // zero.
    const std::int32_t count = selected == model.agent_selection.end() ? 0 : selected->second;
    LauncherPanelRow& entry =
        rows.emplace_back(row("agent:" + agent.id, agent.display_name, PanelRowKind::Count));
    // With a count of 3 the value reads "×3"; at zero it is left unset, so an unselected agent
    // shows no number.
    if (count > 0)
      entry.value = "\u00d7" + std::to_string(count);
    // Requires agent_aliases to return at least one name, since front() on an empty vector is
    // undefined. The temporary vector lives until the end of this statement, long enough for the
    // text to be copied out of it.
    entry.detail = "@" + agent_aliases(agent).front() + " \u00b7 " + agent.provider;
    entry.checked = count > 0;
  }
  return rows;
}

// One invalid branch is enough to mark the whole repository; a repository without branches is not
// marked.
bool has_invalid_branch(const LauncherRepository& repository) {
  return std::ranges::any_of(repository.branches, [](const LauncherBranch& branch) {
    return branch.status == BranchStatus::Invalid;
  });
}

// The checked row follows the stored selection and ignores mentions, unlike the repository line
// among the task options, which shows the effective one.
std::vector<LauncherPanelRow> repository_rows(const LauncherViewModel& model, Mentions) {
  std::vector<LauncherPanelRow> rows;
  for (const LauncherRepository& repository : model.repositories) {
    LauncherPanelRow& entry =
        rows.emplace_back(row("repo:" + repository.id, repository.name, PanelRowKind::Radio));
    entry.detail = display_repository_detail(repository.path);
    if (has_invalid_branch(repository))
      entry.tone = "error";
    entry.checked = repository.id == model.selected_repository;
  }
  return rows;
}

// Lists the branches of the stored selection, not of a repository the prompt mentions, and checks
// the one that matches selected_branch. A selected id that names no repository gives an empty
// panel.
std::vector<LauncherPanelRow> branch_rows(const LauncherViewModel& model, Mentions) {
  const LauncherRepository* repository =
      find_entry(model.repositories, model.selected_repository, &LauncherRepository::id);
  if (repository == nullptr)
    return {};
  std::vector<LauncherPanelRow> rows;
  for (const LauncherBranch& branch : repository->branches) {
    LauncherPanelRow& entry =
        rows.emplace_back(row("branch:" + branch.id, branch.name, PanelRowKind::Radio));
    entry.detail = branch.detail;
    if (branch.status == BranchStatus::Invalid)
      entry.tone = "error";
    entry.checked = branch.id == model.selected_branch;
  }
  return rows;
}

// Combines three independent facts: how the last recorded run ended, whether the service is
// available, and whether the user has enabled it. A recorded run takes over the value text;
// availability fills it otherwise.
LauncherPanelRow service_row(const LauncherViewModel& model, const ChatService& service) {
  LauncherPanelRow entry = row("service:" + service.id, service.label, PanelRowKind::Check);
  const auto run = model.chat_service_run_status.find(service.id);
  if (run != model.chat_service_run_status.end()) {
    // The stored flag is true for a failure, not for a success.
    const bool failed = run->second;
    entry.value = failed ? "Failed" : "Done";
    if (failed)
      entry.tone = "error";
  } else {
    entry.value = std::string(label(service.availability));
  }
  // The empty test lets an error outrank the warning. A failed service that needs sign-in stays
  // "error", while one whose run is done shows "Done" with a "warning" tone.
  if (entry.tone.empty() && service.availability == ChatServiceAvailability::SignInNeeded)
    entry.tone = "warning";
  // A service without an entry in the map counts as switched off.
  const auto enabled = model.enabled_chat_services.find(service.id);
  entry.checked = enabled != model.enabled_chat_services.end() && enabled->second;
  // activate_panel_row ignores rows that are not enabled, so a service that is not ready cannot be
  // toggled by activating it. Its check mark still shows the stored setting.
  entry.enabled = service.availability == ChatServiceAvailability::Ready;
  return entry;
}

// The switch of each capability, in the order of chat_capabilities().
constexpr std::array<bool LauncherViewModel::*, 3> kCapabilitySwitches = {
    &LauncherViewModel::deep_research, &LauncherViewModel::think_harder,
    &LauncherViewModel::stream_answers};

// Puts the services first, then a divider, then one switch per capability. The switches depend on
// the services in effect for the prompt, which may differ from the checked rows above them.
std::vector<LauncherPanelRow> services_rows(const LauncherViewModel& model, Mentions mentions) {
  std::vector<LauncherPanelRow> rows;
  for (const ChatService& service : model.chat_services)
    rows.push_back(service_row(model, service));
  rows.push_back(divider());
  const std::vector<ChatServiceRef> services = model.effective_chat_services(mentions);
  const std::span<const ChatCapabilityInfo> capabilities = chat_capabilities();
  for (std::size_t index = 0; index < capabilities.size(); ++index) {
    const ChatCapabilityInfo& capability = capabilities[index];
    // Support by a single effective service is enough. With no effective service, each capability
    // is unsupported.
    const bool supported = std::ranges::any_of(
        services, [&](const ChatService& service) { return service.*capability.supported_by; });
    const bool mentioned = std::ranges::any_of(mentions, [&](const ResolvedMention& mention) {
      return mention.kind == MentionKind::Capability && mention.key == capability.key;
    });
    // The key built here has to equal an entry such as "capability:think" in the switch table of
    // the panel code; that match is what connects the row to its flag.
    LauncherPanelRow entry = switch_row("capability:" + std::string(capability.key),
                                        std::string(capability.label), false);
    if (supported) {
      // The index ties the two lists together by position; at() throws if a supported capability
      // has no matching switch. A mention checks the row by itself, so turning the stored flag off
      // leaves the row checked for as long as the prompt names the capability.
      entry.checked = model.*kCapabilitySwitches.at(index) || mentioned;
    } else {
      // An unsupported capability stays unchecked and disabled even when its stored flag is on or
      // the prompt mentions it. The flag itself is not changed, so it counts again once a
      // supporting service is in effect.
      entry.value = "Not supported";
      entry.enabled = false;
    }
    rows.push_back(std::move(entry));
  }
  return rows;
}

std::vector<LauncherPanelRow> chat_options_rows(const LauncherViewModel& model, Mentions) {
  // An unknown profile id gives a null pointer and thus an empty value, not a missing row.
  const BrowserProfile* profile =
      find_entry(model.browser_profiles, model.selected_browser_profile, &BrowserProfile::id);
  std::vector<LauncherPanelRow> rows = {
      valued_row("profile", "Browser profile", profile ? profile->label : "",
                 PanelRowKind::Navigate),
      valued_row("chat-timeout", "Timeout", minutes_text(model.chat_timeout_minutes),
                 PanelRowKind::Stepper),
  };
  // Being last, this optional row can come and go without shifting the positions of the rows
  // before it, which matters because the highlight is stored as an index.
  if (model.show_results_row)
    rows.push_back(valued_row("results", "Results", std::string(label(model.results_mode)),
                              PanelRowKind::Cycle));
  return rows;
}

std::vector<LauncherPanelRow> profile_rows(const LauncherViewModel& model, Mentions) {
  std::vector<LauncherPanelRow> rows;
  for (const BrowserProfile& profile : model.browser_profiles) {
    LauncherPanelRow& entry =
        rows.emplace_back(row("profile:" + profile.id, profile.label, PanelRowKind::Radio));
    entry.detail = profile.detail;
    entry.checked = profile.id == model.selected_browser_profile;
  }
  return rows;
}

using RowBuilder = std::vector<LauncherPanelRow> (*)(const LauncherViewModel&, Mentions);

// In the order of LauncherPanel.
constexpr std::array<RowBuilder, 9> kRowBuilders = {
    workspace_rows, manager_rows,  task_options_rows, agents_rows,  repository_rows,
    branch_rows,    services_rows, chat_options_rows, profile_rows,
};

}  // namespace

// Builds the rows afresh from the current model and prompt on each call, so callers never see
// stale rows but also should not hold on to an index across a change. The local vector keeps the
// mentions alive while the builder reads them through its span. The enumerator's value is the
// index into the table, and at() throws for a value outside it.
std::vector<LauncherPanelRow> LauncherViewModel::panel_rows_for(LauncherPanel panel) const {
  const std::vector<ResolvedMention> mentions = resolve_mentions(prompt);
  return kRowBuilders.at(static_cast<std::size_t>(panel))(*this, mentions);
}

}  // namespace qv_background::view_model
