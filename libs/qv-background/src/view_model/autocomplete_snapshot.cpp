/*
 * Collects the files and workflow commands that the prompt's autocomplete offers into one
 * snapshot, filling in a stock description where an entry has none. from_enumerators lists the
 * files first and then awaits the workflow commands. If either step fails the caller gets the
 * error and no half-filled snapshot. The fixture function returns a fixed snapshot without any
 * enumerator.
 */
#include "qv_background/view_model/autocomplete_snapshot.hpp"

#include <utility>

namespace qv_background::view_model {
namespace {

constexpr std::string_view kDefaultFileDetail = "Repository file";
constexpr std::string_view kDefaultWorkflowDescription = "Workflow command";

using qv_core::workspace_files_enumerator::FileEntry;

// Reads the stream to its end. `next` answers on two levels: a failed expected is an error, which
// discards the files gathered so far, and an empty optional inside a successful one marks the end.
std::expected<std::vector<AutocompleteFile>, qv_base::ErrorChain> list_files(
    const qv_core::workspace_files_enumerator::WorkspaceFilesEnumerator& enumerator) {
  auto stream = enumerator.stream_repository_files();
  if (!stream)
    return std::unexpected(qv_base::ErrorChain(stream.error().to_string()));
  std::vector<AutocompleteFile> files;
  while (true) {
    auto entry = (*stream)->next();
    if (!entry)
      return std::unexpected(qv_base::ErrorChain(entry.error().to_string()));
    if (!*entry)
      return files;
    FileEntry& file = **entry;
    // Path and description can be moved out because `entry` is replaced on the next pass.
    files.push_back({std::move(file.path), file.description ? std::move(*file.description)
                                                            : std::string(kDefaultFileDetail)});
  }
}

}  // namespace

asio::awaitable<std::expected<AutocompleteSnapshot, qv_base::ErrorChain>>
AutocompleteSnapshot::from_enumerators(
    std::shared_ptr<const qv_core::workspace_files_enumerator::WorkspaceFilesEnumerator> files,
    std::shared_ptr<const qv_workflows::WorkspaceWorkflowsEnumerator> workflows) {
  AutocompleteSnapshot snapshot;
  // Runs to completion without suspending, so the executor's thread is busy until the last file is
  // listed. The shared pointers are taken by value, which keeps both enumerators alive across the
  // co_await that follows.
  auto listed = list_files(*files);
  if (!listed)
    co_return std::unexpected(std::move(listed).error());
  snapshot.files = std::move(*listed);
  auto commands = co_await workflows->enumerate_workflow_commands();
  if (!commands)
    co_return std::unexpected(qv_base::ErrorChain(commands.error().to_string()));
  // Iterates by mutable reference so that names and descriptions are moved out of the result,
  // which is not used afterwards.
  for (qv_workflows::WorkflowCommand& command : *commands) {
    snapshot.workflows.push_back(
        {std::move(command.name), command.description ? std::move(*command.description)
                                                      : std::string(kDefaultWorkflowDescription)});
  }
  co_return snapshot;
}

AutocompleteSnapshot fixture_autocomplete_snapshot() {
  return {
      .files =
          {
              {"libs/qv-background/src/view_model/launcher_view_model.cpp", "Tracked file"},
              {"libs/qv-background/src/view_model/prompt_autocomplete.cpp", "Tracked file"},
              {"docs/milestone-status.md", "Tracked file"},
          },
      .workflows =
          {
              {"test", "Run the test suite"},
              {"lint", "Run the linters"},
          },
  };
}

}  // namespace qv_background::view_model
