/*
 * Builds the launcher's starting view model from the process's current directory. The directory is
 * opened as a repository to pick the file and workflow enumerators, which are run to their end on
 * a private event loop to give the autocomplete snapshot; a separate function shortens the
 * directory to a "~" label. A step that fails falls back to the built-in snapshot or to the label
 * the fixture model already has.
 */
#include "qv_background/view_model/workspace.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_base/utf8.hpp"
#include "qv_repo/repo.hpp"

namespace qv_background::view_model {
namespace {

namespace fs = std::filesystem;
using qv_core::workspace_files_enumerator::EmptyWorkspaceFilesEnumerator;
using qv_core::workspace_files_enumerator::VcsRepoFilesEnumerator;
using qv_core::workspace_files_enumerator::WorkspaceFilesEnumerator;
using qv_workflows::WorkflowConfig;
using qv_workflows::WorkflowProcessor;
using qv_workflows::WorkspaceWorkflowsEnumerator;

struct Sources {
  std::shared_ptr<const WorkspaceFilesEnumerator> files;
  std::shared_ptr<const WorkspaceWorkflowsEnumerator> workflows;
};

// Both pointers are set on every path: outside a repository the caller gets the empty file
// enumerator and a default workflow processor.
Sources sources_for(const fs::path& dir) {
  const auto repo = qv_repo::repo::VcsRepo::open(dir);
  if (!repo) {
    return {std::make_shared<EmptyWorkspaceFilesEnumerator>(),
            std::make_shared<WorkflowProcessor>(WorkflowConfig{})};
  }
  // A processor that can't be built for the root costs only the repository's workflows; the files
  // still come from the repository.
  auto processor = WorkflowProcessor::for_repo(WorkflowConfig{}, repo->root());
  return {std::make_shared<VcsRepoFilesEnumerator>(*repo),
          processor ? std::make_shared<WorkflowProcessor>(std::move(*processor))
                    : std::make_shared<WorkflowProcessor>(WorkflowConfig{})};
}

// The path's components without empty ones (a trailing "/" gives one).
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (!part.empty())
      parts.push_back(part);
  }
  return parts;
}

}  // namespace

AutocompleteSnapshot workspace_autocomplete_snapshot(const fs::path& dir) {
  using Result = std::expected<AutocompleteSnapshot, qv_base::ErrorChain>;
  try {
    asio::io_context io(1);
    Sources sources = sources_for(dir);
    std::optional<Result> result;
    asio::co_spawn(io,
                   AutocompleteSnapshot::from_enumerators(std::move(sources.files),
                                                          std::move(sources.workflows)),
                   [&](std::exception_ptr failure, Result value) {
                     if (!failure)
                       result = std::move(value);
                   });
    // Runs the coroutine to its end on this thread, so the caller waits and `result` outlives the
    // handler that refers to it. An exception inside leaves `result` empty, which takes the same
    // fallback as an error value.
    io.run();
    if (result && *result)
      return std::move(**result);
  } catch (const std::exception&) {
    // The context could not be built; the built-in snapshot serves.
  }
  return fixture_autocomplete_snapshot();
}

std::string workspace_label_for(const fs::path& dir, const std::optional<fs::path>& home) {
  const std::string full = qv_base::utf8_lossy(dir.string());
  if (!home || home->empty())
    return full;
  const std::vector<fs::path> inside = components(dir);
  const std::vector<fs::path> home_parts = components(*home);
  // The sizes are compared first because std::equal reads as many parts from `inside` as home has.
  // Whole parts must match: with home "/home/u", "/home/u/src" gives "~/src", while "/home/user"
  // stays in full.
  if (inside.size() < home_parts.size() ||
      !std::equal(home_parts.begin(), home_parts.end(), inside.begin()))
    return full;
  std::string label = "~";
  for (std::size_t i = home_parts.size(); i < inside.size(); ++i)
    label += "/" + qv_base::utf8_lossy(inside[i].string());
  return label;
}

LauncherViewModel LauncherViewModel::current_workspace_fixture() {
  std::error_code error;
  const fs::path started_in = fs::current_path(error);
  LauncherViewModel model = fixture_with_autocomplete(
      error ? fixture_autocomplete_snapshot() : workspace_autocomplete_snapshot(started_in));
  // A successful call clears `error`, so this second read alone decides whether the label is set.
  const fs::path current = fs::current_path(error);
  if (error)
    return model;
  std::optional<fs::path> home;
  if (const char* value = std::getenv("HOME"))
    home = fs::path(value);
  model.workspace_label = workspace_label_for(current, home);
  return model;
}

}  // namespace qv_background::view_model
