#pragma once
// The unified daemon's pid file, and the two probes a client makes before it
// trusts one: does the recorded process exist, and does some process hold
// the daemon's instance lock.
//
// The pid file is one JSON object written by the daemon:
//   "pid" (0..4294967295), "version", "started_at", "control_sock"   required
//   "commit", "task_manager_sock", "acp_sock", "log_file", "database"
//                                                  string or null, optional
//   "rest", "fleet"      {"host": h, "port": p}, [h, p] or null, optional
//   "channel", "checkout_id"                       the optional build identity
// Absent and null keys both leave a member empty; other keys are ignored. A
// fault in "channel" or "checkout_id" (missing or unknown channel, a wrong
// type) only leaves the build identity absent: that daemon predates build
// channels. Any other fault, a repeated key of the table or text after the
// object makes the whole file unreadable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qv_base/error_chain.hpp>
#include <qv_core/rest_endpoint.hpp>
#include <qv_domain_types/build_channel.hpp>

namespace qv_server::pidfile {

using qv_core::RestEndpoint;
using qv_domain_types::build_channel::inputs::BuildIdentity;

struct DaemonPidFile {
  std::uint32_t pid = 0;
  // The daemon's payload version, compared with the client's own.
  std::string version;
  std::string started_at;
  std::filesystem::path control_sock;
  std::optional<std::string> commit;
  std::optional<std::filesystem::path> task_manager_sock;
  std::optional<std::filesystem::path> acp_sock;
  std::optional<RestEndpoint> rest;
  std::optional<RestEndpoint> fleet;
  std::optional<std::filesystem::path> log_file;
  std::optional<std::filesystem::path> database;
  std::optional<BuildIdentity> build_identity;

  friend bool operator==(const DaemonPidFile&, const DaemonPidFile&) = default;
};

// Reads the pid file at `path`: none when the file does not exist; an error
// "reading PID file <path>" when it cannot be read as UTF-8 text (the I/O
// fault as its cause), "parsing PID file <path>" when the text is not a pid
// file (the parser's message as its cause). Never blocks, not even on a FIFO
// planted at the path.
[[nodiscard]] std::expected<std::optional<DaemonPidFile>, qv_base::ErrorChain> read_pid_file_opt(
    const std::filesystem::path& path);

// Whether process `pid` exists: a signal 0 reaches it, or is refused because
// the process belongs to another user. Pid 0 is never alive, nor is a pid
// above 2147483647, which the kernel would read as a process group.
[[nodiscard]] bool is_pid_alive(std::uint32_t pid);

// Whether some process holds the instance lock beside `pid_file` (see
// paths::instance_lock_path): a shared, non-blocking flock that fails
// because the lock is held. A lock file that is missing, unreadable or free
// means no daemon; a free lock is released again at once.
[[nodiscard]] bool daemon_instance_running(const std::filesystem::path& pid_file);

}  // namespace qv_server::pidfile
