/*
 * Lists a repository's files as a stream that callers pull with next() until it yields an empty
 * optional. One enumerator hands out a stream that ends at once; the other wraps its repository's
 * tracked paths. An error can come up when the stream is opened and again at any later next().
 */
#include "qv_core/workspace_files_enumerator.hpp"

#include <utility>

namespace qv_core::workspace_files_enumerator {
namespace {

class NoFiles final : public FileEntryStream {
 public:
  std::expected<std::optional<FileEntry>, VcsError> next() override { return std::nullopt; }
};

class TrackedFiles final : public FileEntryStream {
 public:
  explicit TrackedFiles(qv_repo::tracked_files::TrackedFilesStream paths)
      : paths_(std::move(paths)) {}

  std::expected<std::optional<FileEntry>, VcsError> next() override {
    auto path = paths_.next();
    // The outer layer tells failure from success, the inner one a path from the end of the list,
    // hence the double dereference below.
    if (!path)
      return std::unexpected(std::move(path.error()));
    if (!*path)
      return std::nullopt;
    return FileEntry{std::move(**path), "Tracked file"};
  }

 private:
  qv_repo::tracked_files::TrackedFilesStream paths_;
};

}  // namespace

std::expected<std::unique_ptr<FileEntryStream>, VcsError>
EmptyWorkspaceFilesEnumerator::stream_repository_files() const {
  return std::make_unique<NoFiles>();
}

std::expected<std::unique_ptr<FileEntryStream>, VcsError>
VcsRepoFilesEnumerator::stream_repository_files() const {
  auto paths = repo_.stream_tracked_files();
  if (!paths)
    return std::unexpected(std::move(paths.error()));
  return std::make_unique<TrackedFiles>(std::move(*paths));
}

}  // namespace qv_core::workspace_files_enumerator
