/*
 * Supplies defaults for lower layers that have no directory handles of their own.
 * `LowerFs::open_directory` checks the path and returns a handle that turns each request on a
 * child into a path call on the same layer. Nothing is pinned, so a directory renamed meanwhile is
 * looked up anew under its old path.
 */
#include "quorvelfs_core/lower_fs.hpp"

#include "quorvelfs_core/paths.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core {
namespace {

// A directory of a layer that holds nothing open: each call finds its object
// from the root again, by path. It lives no longer than its layer.
class PathLowerDirectory final : public LowerDirectory {
 public:
  PathLowerDirectory(const LowerFs& lower, std::string path)
      : lower_(lower), path_(std::move(path)) {}

  FsResult<std::vector<ListedEntry>> list() const override {
    const std::vector<DirEntry> entries = QV_TRY(lower_.readdir(path_));
    std::vector<ListedEntry> listed;
    listed.reserve(entries.size());
    for (const DirEntry& entry : entries) {
      // One `stat` for each entry. If one fails, for instance because the entry was just removed,
      // the whole listing fails.
      Attributes attributes = QV_TRY(lower_.stat(join_path(path_, entry.name)));
      listed.push_back({entry, std::move(attributes)});
    }
    return listed;
  }

  FsResult<std::unique_ptr<LowerDirectory>> open_directory(std::string_view name) const override {
    return lower_.open_directory(join_path(path_, name));
  }

  FsResult<qv_base::UniqueFd> open_file(std::string_view name) const override {
    return lower_.open_ro(join_path(path_, name));
  }

  FsResult<std::string> readlink(std::string_view name) const override {
    return lower_.readlink(join_path(path_, name));
  }

 private:
  // Not owned, so the layer must outlive the handle and those opened from it.
  const LowerFs& lower_;
  std::string path_;
};

}  // namespace

bool LowerFs::names_are_case_sensitive() const {
#if defined(__APPLE__)
  return false;
#else
  return true;
#endif
}

FsResult<std::unique_ptr<LowerDirectory>> LowerFs::open_directory(std::string_view path) const {
  const Attributes status = QV_TRY(stat(path));
  // A link is refused even if the layer also reports it as a directory.
  if (!status.is_dir || status.is_symlink)
    return std::unexpected(FsError(FsErrorKind::NotADirectory).at(path));
  return std::make_unique<PathLowerDirectory>(*this, std::string(path));
}

}  // namespace quorvelfs_core
