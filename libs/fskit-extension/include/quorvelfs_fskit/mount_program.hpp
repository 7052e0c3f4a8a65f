#pragma once
// The mount program behind `make run`: checks what a FUSE mount needs,
// makes the image, loads it with the extension, puts the lower tree under
// the volume before it is served, serves it in the foreground, and on
// SIGINT, SIGTERM or SIGHUP unmounts, releases the volume and ends with
// status 0.
//
//   int main(int argc, char** argv) { return quorvelfs_fskit::quorvelfs_main(argc, argv); }

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quorvelfs_fskit/mount_command.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_fskit {

// What the program looks at before it mounts; tests point it elsewhere.
struct MountEnvironment {
  std::shared_ptr<qv_platform::HostCalls> host;
  std::filesystem::path fuse_device = "/dev/fuse";
  // $PATH, searched for fusermount3.
  std::string search_path;

  // The real host, /dev/fuse and this process's $PATH.
  [[nodiscard]] static MountEnvironment of_process();
};

// A FUSE device this process can open and fusermount3 on the search path;
// the error names what is missing.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> check_fuse_available(
    const MountEnvironment& env);

// An existing empty directory with no QuorvelFS volume mounted on it, nor
// a FUSE mount whose program has ended; answers its absolute, resolved path.
// The error names the path, and what is mounted there (with the command that
// clears a dead mount).
[[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> check_mount_point(
    qv_platform::HostCalls& host, const std::filesystem::path& mount_point);

// An existing directory; answers its absolute, resolved path.
[[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> check_lower_tree(
    qv_platform::HostCalls& host, const std::filesystem::path& lower);

// Runs `command`: 0 after a clean stop, 1 when the mount could not be made
// or served (the reason on `err`).
[[nodiscard]] int run_mount(const MountCommand& command, const MountEnvironment& env,
                            std::ostream& out, std::ostream& err);

// The whole program over its arguments (the program's name first): 2 for
// a command line it cannot take, else what `run_mount` answers.
[[nodiscard]] int quorvelfs_main(std::span<const std::string_view> arguments, std::ostream& out,
                                 std::ostream& err);
[[nodiscard]] int quorvelfs_main(int argc, char** argv);

}  // namespace quorvelfs_fskit
