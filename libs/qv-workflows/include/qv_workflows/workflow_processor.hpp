#pragma once
// The workflow commands of a repository: files in its ".agents/workflows"
// directory whose names are whitelisted commands, and whitelisted commands
// found on PATH.
//
//   auto processor = WorkflowProcessor::for_repo(WorkflowConfig{}, cwd);
//   auto commands = co_await processor->enumerate_workflow_commands();
//
// Directory and file reads block the thread that runs the coroutine; the
// launcher runs it once at start-up on a short-lived context of its own.

#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_repo/repo.hpp"
#include "qv_workflows/workflow_command.hpp"
#include "qv_workflows/workflow_config.hpp"
#include "qv_workflows/workflow_error.hpp"

namespace qv_workflows {

template <class T>
using WorkflowResult = std::expected<T, WorkflowError>;

// Where the autocomplete snapshot gets its workflow commands.
class WorkspaceWorkflowsEnumerator {
 public:
  virtual ~WorkspaceWorkflowsEnumerator() = default;
  // Every workflow command, sorted by name (byte order); commands of the
  // same name keep the order in which they were found.
  [[nodiscard]] virtual asio::awaitable<WorkflowResult<std::vector<WorkflowCommand>>>
  enumerate_workflow_commands() const = 0;
};

// A read-only value; one processor may be shared by several readers.
class WorkflowProcessor final : public WorkspaceWorkflowsEnumerator {
 public:
  // No repository: the workflows directory is `config.workflows_dir`, if any.
  explicit WorkflowProcessor(WorkflowConfig config) : config_(std::move(config)) {}

  // The processor of the repository that contains `path` (a directory, or a
  // file whose directory is used). Fails with Repo: RepositoryNotFound
  // naming `path` as given when no repository encloses it.
  [[nodiscard]] static WorkflowResult<WorkflowProcessor> for_repo(
      WorkflowConfig config, const std::filesystem::path& path);

  [[nodiscard]] const WorkflowConfig& config() const noexcept { return config_; }
  // Canonical; set only by for_repo.
  [[nodiscard]] const std::optional<std::filesystem::path>& repo_root() const noexcept {
    return repo_root_;
  }
  [[nodiscard]] std::optional<qv_repo::repo::VcsType> vcs_type() const noexcept {
    return vcs_type_;
  }

  // The files of the workflows directory (a missing one is no error), then
  // each whitelisted command found on PATH whose name is not listed yet.
  // Fails with Io when the directory exists but cannot be listed.
  [[nodiscard]] asio::awaitable<WorkflowResult<std::vector<WorkflowCommand>>>
  enumerate_workflow_commands() const override;

  // Appends to `commands`, in directory order, every entry of `dir` whose
  // command name is whitelisted: an executable regular file as a Script, else
  // a ".txt" file as a TextFile described by its trimmed first line ("No
  // description available" when that is blank; none when the file cannot be
  // read as UTF-8). Fails with Io when `dir` cannot be listed.
  [[nodiscard]] asio::awaitable<WorkflowResult<void>> enumerate_repo_commands(
      std::filesystem::path dir, std::vector<WorkflowCommand>& commands) const;

  // The first entry of PATH (split at ":"; an empty entry stands for the
  // current directory) holding a regular file named `name` with any execute
  // bit set. Nothing when PATH is unset or no entry has one.
  [[nodiscard]] static std::optional<std::filesystem::path> find_in_path(std::string_view name);

  // `file_name` without its ".txt" endings ("notes.txt.txt" gives "notes").
  [[nodiscard]] static std::string extract_command_name(std::string_view file_name);

 private:
  WorkflowProcessor(WorkflowConfig config, std::filesystem::path root,
                    qv_repo::repo::VcsType vcs_type)
      : config_(std::move(config)), repo_root_(std::move(root)), vcs_type_(vcs_type) {}

  [[nodiscard]] bool is_whitelisted(std::string_view name) const;

  WorkflowConfig config_;
  std::optional<std::filesystem::path> repo_root_;
  std::optional<qv_repo::repo::VcsType> vcs_type_;
};

}  // namespace qv_workflows
