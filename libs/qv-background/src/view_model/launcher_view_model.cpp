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

template <class Range, class Projection>
auto find_by(Range& range, std::string_view key, Projection projection) {
  return std::ranges::find_if(
      range, [&](const auto& entry) { return std::invoke(projection, entry) == key; });
}

}  // namespace

LauncherViewModel LauncherViewModel::new_with_autocomplete(
    std::vector<LauncherAgent> agents, std::vector<LauncherRepository> repositories,
    AutocompleteSnapshot snapshot) {
  LauncherViewModel model;
  model.agent_selection = default_agent_selection(agents);
  model.agents = std::move(agents);
  model.repositories = std::move(repositories);
  model.autocomplete_snapshot = std::move(snapshot);
  if (!model.repositories.empty()) {
    const LauncherRepository& first = model.repositories.front();
    model.selected_repository = first.id;
    if (!first.branches.empty())
      model.selected_branch = first.branches.front().id;
  }
  model.chat_services = default_chat_services();
  model.voice_backends = default_voice_backends();
  if (const auto available =
          std::ranges::find(model.voice_backends, false, &VoiceBackend::unavailable);
      available != model.voice_backends.end())
    model.selected_voice_backend = available->id;
  model.browser_profiles = default_browser_profiles();
  if (!model.browser_profiles.empty())
    model.selected_browser_profile = model.browser_profiles.front().id;
  model.manager_models = default_manager_models();
  model.selected_manager_model = model.manager_models.front().model;
  return model;
}

LauncherViewModel LauncherViewModel::fixture_with_autocomplete(AutocompleteSnapshot snapshot) {
  LauncherViewModel model =
      new_with_autocomplete(fixture_agents(), fixture_repositories(), std::move(snapshot));
  model.enabled_chat_services = {{"chatgpt", true}, {"claude", true}};
  model.workspace_label = "~/qv/dev";
  return model;
}

void LauncherViewModel::set_launcher_mode(LauncherMode mode) {
  launcher_mode = mode;
  autocomplete.reset();
  panel_stack.clear();
  panel_highlight = 0;
  submission_error.reset();
  submission_notice.reset();
}

bool LauncherViewModel::select_repo(std::string_view id) {
  const auto repository = find_by(repositories, id, &LauncherRepository::id);
  if (repository == repositories.end())
    return false;
  selected_repository = repository->id;
  selected_branch = repository->branches.empty() ? "" : repository->branches.front().id;
  return true;
}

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

const LauncherBranch* LauncherViewModel::effective_branch(
    const LauncherRepository& repository) const {
  if (repository.id != selected_repository)
    return repository.branches.empty() ? nullptr : &repository.branches.front();
  const auto selected = find_by(repositories, selected_repository, &LauncherRepository::id);
  if (selected == repositories.end())
    return nullptr;
  const auto branch = find_by(selected->branches, selected_branch, &LauncherBranch::id);
  return branch == selected->branches.end() ? nullptr : &*branch;
}

}  // namespace qv_background::view_model
