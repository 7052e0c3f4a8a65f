#pragma once
// A directory the daemon holds open while it checks and then acts on it, and
// the path by which a tool it starts reaches that very directory:
// /proc/{daemon pid}/fd/{descriptor}. A name renamed, or swapped for a
// symbolic link, after the directory was opened changes nothing that is done
// through the descriptor or that path.
//
// Every place the daemon checks before acting on it (a subvolume, a mount
// point, a runtime directory, a chroot, a working directory) is passed on as
// a HeldDirectory, never as a path string that would be resolved again.
//
//   auto source = hold_directory(host, "/data/ws/a", O_RDONLY);
//   if (!source) ...   // openat2 "data/ws/a": Too many levels of symbolic links (os error 40)
//   runner.run_privileged_command("btrfs", {"subvolume", "snapshot", source->tool_path, ...});

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon {

struct HeldDirectory {
  qv_base::UniqueFd fd;
  std::string tool_path;  // "/proc/{daemon pid}/fd/{fd}"
  struct ::stat status {};
};

// Opens the absolute `path` as a directory (`flags`: O_RDONLY or O_PATH),
// following no symbolic link in any of its names.
[[nodiscard]] std::expected<HeldDirectory, qv_platform::HostError> hold_directory(
    qv_platform::HostCalls& host, const std::filesystem::path& path, int flags);

// The same for `relative` below the open directory `dir`, never leaving it.
[[nodiscard]] std::expected<HeldDirectory, qv_platform::HostError> hold_directory_below(
    qv_platform::HostCalls& host, int dir, const std::filesystem::path& relative, int flags);

// Holds `fd`, a directory the caller has opened and checked in its own way
// (a requester's mount point reached by the requester-path walk).
[[nodiscard]] std::expected<HeldDirectory, qv_platform::HostError> hold_opened_directory(
    qv_platform::HostCalls& host, qv_base::UniqueFd fd);

// The name the held directory has now, as the kernel keeps it for the
// descriptor (/proc/self/fd/{fd}): what a message, a log or a record shows
// for it, never resolved again to act on. A directory removed since it was
// held fails with ENOENT.
[[nodiscard]] std::expected<std::filesystem::path, qv_platform::HostError> name_of_held(
    qv_platform::HostCalls& host, const HeldDirectory& directory);

}  // namespace qv_fs_snapshots_daemon
