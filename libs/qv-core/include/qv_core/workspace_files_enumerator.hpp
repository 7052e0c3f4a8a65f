#pragma once
// Where the launcher gets the files of the current workspace for its
// completion list.
//
//   std::unique_ptr<WorkspaceFilesEnumerator> files = ...;
//   auto stream = files->stream_repository_files();
//   if (!stream) return show(stream.error().to_string());
//   while (auto entry = (*stream)->next()) { if (!*entry) break; add(**entry); }
//
// Streams block in next() until an entry is ready; run them off the UI
// thread. They may be moved to another thread.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qv_repo/error.hpp"
#include "qv_repo/repo.hpp"

namespace qv_core::workspace_files_enumerator {

using qv_repo::error::VcsError;

// One file: its path relative to the workspace root and, optionally, a short
// description (consumers show their own default when there is none).
struct FileEntry {
  std::string path;
  std::optional<std::string> description;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

class FileEntryStream {
 public:
  virtual ~FileEntryStream() = default;
  // The next entry; nothing at the end. An error ends the stream.
  [[nodiscard]] virtual std::expected<std::optional<FileEntry>, VcsError> next() = 0;
};

class WorkspaceFilesEnumerator {
 public:
  virtual ~WorkspaceFilesEnumerator() = default;
  // Starts a new listing; fails when the listing cannot start.
  [[nodiscard]] virtual std::expected<std::unique_ptr<FileEntryStream>, VcsError>
  stream_repository_files() const = 0;
};

// Lists nothing: its stream ends at once.
class EmptyWorkspaceFilesEnumerator final : public WorkspaceFilesEnumerator {
 public:
  [[nodiscard]] std::expected<std::unique_ptr<FileEntryStream>, VcsError> stream_repository_files()
      const override;
};

// A working copy's tracked files, each described as "Tracked file". Each
// call starts the version-control tool anew.
class VcsRepoFilesEnumerator final : public WorkspaceFilesEnumerator {
 public:
  explicit VcsRepoFilesEnumerator(qv_repo::repo::VcsRepo repo) : repo_(std::move(repo)) {}

  [[nodiscard]] const qv_repo::repo::VcsRepo& repo() const noexcept { return repo_; }
  [[nodiscard]] std::expected<std::unique_ptr<FileEntryStream>, VcsError> stream_repository_files()
      const override;

 private:
  qv_repo::repo::VcsRepo repo_;
};

}  // namespace qv_core::workspace_files_enumerator
