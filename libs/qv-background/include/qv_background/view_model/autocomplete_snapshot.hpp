#pragma once
// The repository files and workflow commands that completion offers, taken
// once at start-up so that typing never reads the disk or runs a tool.
//
//   asio::io_context io;
//   auto snapshot = run(io, AutocompleteSnapshot::from_enumerators(files, workflows));
//   if (!snapshot) snapshot = fixture_autocomplete_snapshot();

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <vector>

#include "qv_background/view_model/autocomplete_entries.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_core/workspace_files_enumerator.hpp"
#include "qv_workflows/workflow_processor.hpp"

namespace qv_background::view_model {

struct AutocompleteSnapshot {
  std::vector<AutocompleteFile> files;
  std::vector<AutocompleteWorkflow> workflows;

  // Every file the enumerator lists, in order ("Repository file" where it
  // gives no detail), then every workflow command ("Workflow command" where
  // it has no description). The first failure of either fails the whole
  // snapshot with that enumerator's message. Blocks the running thread
  // while the enumerators read.
  [[nodiscard]] static asio::awaitable<std::expected<AutocompleteSnapshot, qv_base::ErrorChain>>
  from_enumerators(
      std::shared_ptr<const qv_core::workspace_files_enumerator::WorkspaceFilesEnumerator> files,
      std::shared_ptr<const qv_workflows::WorkspaceWorkflowsEnumerator> workflows);

  friend bool operator==(const AutocompleteSnapshot&, const AutocompleteSnapshot&) = default;
};

// The built-in snapshot, used when none can be taken: three tracked files and
// two workflows.
[[nodiscard]] AutocompleteSnapshot fixture_autocomplete_snapshot();

}  // namespace qv_background::view_model
