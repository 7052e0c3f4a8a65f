// Construction of the launcher view model and the choices of mode,
// repository, branch, manager model and browser profile.

#include "qv_background/view_model/launcher_view_model.hpp"

#include <algorithm>
#include <array>

#include "qv_background/view_model/builtin_content.hpp"
#include "qv_domain_types/model_defaults.hpp"

namespace qv_background::view_model {
namespace {

struct ManagerModelRow {
  std::string_view provider_key;
  std::string_view label;
  std::string_view provider;
};

// The first row is also the default, since choose_default_selections takes the front of the list
// built from this table.
constexpr std::array<ManagerModelRow, 3> kManagerModels = {{
    {"anthropic", "Claude", "Anthropic"},
    {"openai", "GPT", "OpenAI"},
    {"google", "Gemini Pro", "Google"},
}};

std::vector<ManagerModel> default_manager_models() {
  std::vector<ManagerModel> models;
  for (const ManagerModelRow& row : kManagerModels) {
    models.push_back({qv_domain_types::model_defaults::provider_model(row.provider_key),
                      std::string(row.label), std::string(row.provider)});
  }
  return models;
}

// Compares exactly and returns an iterator to the first match, or the end of the range. The range
// is taken by reference, so the iterator points into the caller's container and lasts only as long
// as its elements stay put.
template <class Range, class Projection>
auto find_by(Range& range, std::string_view key, Projection projection) {
  return std::ranges::find_if(
      range, [&](const auto& entry) { return std::invoke(projection, entry) == key; });
}

// The services the built-in content starts with switched on.
std::map<std::string, bool> fixture_enabled_chat_services() {
  // Shared by fixture_with_autocomplete and reset_visual_capture_state, so a reset comes back to
  // the services the fixture started with.
  return {{"chatgpt", true}, {"claude", true}};
}

}  // namespace

// The lists are filled before choose_default_selections runs, because it picks its ids out of
// them; called earlier, it would leave the selections empty.
LauncherViewModel LauncherViewModel::new_with_autocomplete(
    std::vector<LauncherAgent> agents, std::vector<LauncherRepository> repositories,
    AutocompleteSnapshot snapshot) {
  LauncherViewModel model;
  model.agents = std::move(agents);
  model.repositories = std::move(repositories);
  model.autocomplete_snapshot = std::move(snapshot);
  model.chat_services = default_chat_services();
  model.voice_backends = default_voice_backends();
  model.browser_profiles = default_browser_profiles();
  model.manager_models = default_manager_models();
  model.choose_default_selections();
  return model;
}

// Selections are stored as ids, not positions. They are cleared first so that an id from earlier
// lists cannot survive when a list is now empty or its first repository has no branches.
void LauncherViewModel::choose_default_selections() {
  agent_selection = default_agent_selection(agents);
  selected_repository.clear();
  selected_branch.clear();
  if (!repositories.empty()) {
    const LauncherRepository& first = repositories.front();
    selected_repository = first.id;
    if (!first.branches.empty())
      selected_branch = first.branches.front().id;
  }
  selected_voice_backend.clear();
  // Finds the first backend whose `unavailable` flag is false. If there is none, the selection
  // stays empty.
  if (const auto available = std::ranges::find(voice_backends, false, &VoiceBackend::unavailable);
      available != voice_backends.end())
    selected_voice_backend = available->id;
  selected_browser_profile = browser_profiles.empty() ? "" : browser_profiles.front().id;
  selected_manager_model = manager_models.empty() ? "" : manager_models.front().model;
}

LauncherViewModel LauncherViewModel::fixture_with_autocomplete(AutocompleteSnapshot snapshot) {
  LauncherViewModel model =
      new_with_autocomplete(fixture_agents(), fixture_repositories(), std::move(snapshot));
  model.enabled_chat_services = fixture_enabled_chat_services();
  model.workspace_label = "~/qv/dev";
  return model;
}

// Clears what belongs to the old mode: open completion, panels and messages. The prompt and the
// selections stay, but the prompt's mentions can now resolve differently, because "@" and "/"
// names are looked up in other lists in each mode.
void LauncherViewModel::set_launcher_mode(LauncherMode mode) {
  launcher_mode = mode;
  autocomplete.reset();
  panel_stack.clear();
  panel_highlight = 0;
  submission_error.reset();
  submission_notice.reset();
}

// An unknown id returns false and changes nothing, as in the other select methods.
bool LauncherViewModel::select_repo(std::string_view id) {
  const auto repository = find_by(repositories, id, &LauncherRepository::id);
  if (repository == repositories.end())
    return false;
  selected_repository = repository->id;
  // Branch ids are looked up within the selected repository, so the old one has to be replaced
  // here. Selecting the same repository again also goes back to its first branch.
  selected_branch = repository->branches.empty() ? "" : repository->branches.front().id;
  return true;
}

// Searches the branches of the selected repository only, so select_repo has to come first when
// both change.
bool LauncherViewModel::select_branch(std::string_view id) {
  const auto repository = find_by(repositories, selected_repository, &LauncherRepository::id);
  if (repository == repositories.end())
    return false;
  const auto branch = find_by(repository->branches, id, &LauncherBranch::id);
  if (branch == repository->branches.end())
    return false;
  selected_branch = branch->id;
  return true;
}

// The key is the model string taken from the provider defaults, not the label or the provider
// name.
bool LauncherViewModel::select_manager_model(std::string_view model) {
  const auto entry = find_by(manager_models, model, &ManagerModel::model);
  if (entry == manager_models.end())
    return false;
  selected_manager_model = entry->model;
  return true;
}

bool LauncherViewModel::select_browser_profile(std::string_view id) {
  const auto profile = find_by(browser_profiles, id, &BrowserProfile::id);
  if (profile == browser_profiles.end())
    return false;
  selected_browser_profile = profile->id;
  return true;
}

// The selected branch applies only to the selected repository; any other one, for example one
// mentioned in the prompt, gets its first branch. Null means that there are no branches or that
// the selected id is not among them. The pointer refers to an element of a branch list and must
// not be kept across changes to it.
const LauncherBranch* LauncherViewModel::effective_branch(
    const LauncherRepository& repository) const {
  if (repository.id != selected_repository)
    return repository.branches.empty() ? nullptr : &repository.branches.front();
  // Goes back to the view model's own entry by id, so for the selected repository the result does
  // not point into the argument.
  const auto selected = find_by(repositories, selected_repository, &LauncherRepository::id);
  if (selected == repositories.end())
    return nullptr;
  const auto branch = find_by(selected->branches, selected_branch, &LauncherBranch::id);
  return branch == selected->branches.end() ? nullptr : &*branch;
}

// Brings the launcher to the same starting state before each capture. Agents, repositories, the
// manager model list, the completion snapshot and the workspace label are kept, so the outcome
// still depends on them.
void LauncherViewModel::reset_visual_capture_state() {
  launcher_mode = LauncherMode::Task;
  prompt.clear();
  autocomplete.reset();
  close_panels();
  chat_services = default_chat_services();
  voice_backends = default_voice_backends();
  browser_profiles = default_browser_profiles();
  // Must follow the rebuilding of the voice backends and browser profiles above, since the new
  // selections are taken from those lists.
  choose_default_selections();
  enabled_chat_services = fixture_enabled_chat_services();
  chat_service_run_status.clear();

  // A freshly constructed model supplies the initial values, so they are not repeated here. An
  // option added to the class needs its own line below, or its last value carries over into the
  // next capture.
  const LauncherViewModel defaults;
  timeout_minutes = defaults.timeout_minutes;
  split_mode = defaults.split_mode;
  working_copy_mode = defaults.working_copy_mode;
  record_session = defaults.record_session;
  notify_only = defaults.notify_only;
  web_search = defaults.web_search;
  network_access = defaults.network_access;
  containers = defaults.containers;
  chat_timeout_minutes = defaults.chat_timeout_minutes;
  results_mode = defaults.results_mode;
  deep_research = defaults.deep_research;
  think_harder = defaults.think_harder;
  stream_answers = defaults.stream_answers;
  show_results_row = defaults.show_results_row;

  submission_error.reset();
  submission_notice.reset();
  notice_tone = defaults.notice_tone;
  submission_in_progress = false;

  audio_status = AudioStatus::Idle;
  screen_context_mode = ScreenContextMode::Off;
  screen_context_detail.clear();
  capture_events.clear();
  capture_artifacts.clear();
}

// Ignores an unknown id. The service is also switched on, whether the run failed or not, so that
// its status belongs to an enabled service.
void LauncherViewModel::set_chat_service_run_status_for_visual_capture(std::string_view id,
                                                                       bool failed) {
  const auto service = find_by(chat_services, id, &ChatService::id);
  if (service == chat_services.end())
    return;
  chat_service_run_status[service->id] = failed;
  enabled_chat_services[service->id] = true;
}

}  // namespace qv_background::view_model
