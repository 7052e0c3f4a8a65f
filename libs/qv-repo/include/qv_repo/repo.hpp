#pragma once
// The version-control working copy that contains a path: Git, Mercurial,
// Bazaar or Fossil, recognised by the marker entries in its root directory.
//
//   auto repo = qv_repo::repo::VcsRepo::open(std::filesystem::current_path());
//   if (repo) for (auto files = repo->stream_tracked_files(); ...)

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "qv_repo/error.hpp"
#include "qv_repo/tracked_files_stream.hpp"

namespace qv_repo::repo {

using error::VcsError;

enum class VcsType { Git, Mercurial, Bazaar, Fossil };

// The tool that lists a working copy's tracked files, run in its root.
struct TrackedFilesCommand {
  std::string_view program;
  std::span<const std::string_view> arguments;
};

// An immutable value: where the working copy is and which tool owns it.
class VcsRepo {
 public:
  // Finds the working copy containing `path` (a directory, or a file whose
  // directory is used): the nearest directory, going upwards, that holds one
  // of ".git", ".hg", ".bzr", ".fslckout" or "_FOSSIL_" (file or directory).
  // Fails with RepositoryNotFound naming `path` as given.
  [[nodiscard]] static std::expected<VcsRepo, VcsError> open(const std::filesystem::path& path);

  // The type by the markers in `dir` itself, tested in the order above.
  // Fails with VcsTypeNotFound naming `dir`.
  [[nodiscard]] static std::expected<VcsType, VcsError> determine_vcs_type(
      const std::filesystem::path& dir);

  VcsRepo(std::filesystem::path root, VcsType vcs_type);

  // The working copy's top directory, canonical.
  [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
  [[nodiscard]] VcsType vcs_type() const noexcept { return vcs_type_; }

  // The listing program and its arguments: "git ls-files", "hg files",
  // "bzr ls --versioned --recursive --kind=file" or "fossil ls".
  [[nodiscard]] TrackedFilesCommand get_tracked_files_command() const noexcept;

  // Starts the listing tool in `root()`; the stream gives it `exit_limit` to
  // exit once its output has ended. Fails with CommandFailed (exit code -1)
  // when the tool cannot be started.
  [[nodiscard]] std::expected<tracked_files::TrackedFilesStream, VcsError> stream_tracked_files(
      std::chrono::nanoseconds exit_limit = tracked_files::kExitLimit) const;

 private:
  std::filesystem::path root_;
  VcsType vcs_type_;
};

}  // namespace qv_repo::repo
