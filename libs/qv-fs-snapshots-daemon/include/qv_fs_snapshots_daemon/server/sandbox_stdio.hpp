#pragma once
// How a launched child's standard streams are wired, decided before it is
// spawned, and the copies of received descriptors handed to children.
//
//   auto stdio = prepare_sandbox_stdio({.stdio_mode = 2, .fd_count = 0,
//                                       .received = fds.numbers(), .has_session = true}, *log);
//   plan.standard_streams = stdio->child_streams();
//   relay(std::move(stdio->relayed));   // the daemon's ends
//
// First rule that applies:
//   1. mode 3 with fd_count >= 1 and a descriptor received: the caller's
//      terminal (received descriptor 0) becomes all three streams;
//   2. mode 1 with fd_count >= 3 and three received: received 0, 1, 2;
//   3. mode 2 with a session: a new pseudo-terminal, the daemon keeps its
//      master (pipes when none can be opened);
//   4. no session: /dev/null to read, and pipes for stdout and stderr whose
//      other ends the daemon keeps to log what arrives (child_output_log);
//   5. otherwise: three pipes, the daemon keeps their other ends.
// The child only ever gets copies; received descriptors stay with the caller.
// It never gets the daemon's own streams: it could write lines into the
// daemon's files, or truncate them.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/server/trampoline_log.hpp"
#include "qv_fs_snapshots_daemon/session_relay.hpp"
#include "qv_platform/close_without_waiting.hpp"

namespace qv_fs_snapshots_daemon::server {

// A copy of `fd` for a child (the copy is close-on-exec here; the spawn
// installs it in the child).
[[nodiscard]] std::expected<qv_base::UniqueFd, std::error_code> duplicate_fd_for_child(int fd);

// Copies of three descriptors, in order; on the first failure the copies
// made so far are closed.
[[nodiscard]] std::expected<std::array<qv_base::UniqueFd, 3>, std::error_code>
duplicate_fds_for_child(std::span<const int, 3> fds);

// How many of the received descriptors the rules below may use: 1 for
// mode 3 with fd_count >= 1, 3 for mode 1 with fd_count >= 3, else none.
[[nodiscard]] std::size_t descriptors_taken(std::uint8_t mode, std::uint8_t fd_count);

struct StdioRequest {
  std::uint8_t stdio_mode = 0;
  std::uint8_t fd_count = 0;
  std::span<const int> received;  // descriptors that came with the request
  bool has_session = false;       // the session socket bytes are not empty
};

struct SandboxStdio {
  SandboxStdio() = default;
  SandboxStdio(SandboxStdio&&) noexcept = default;
  SandboxStdio& operator=(SandboxStdio&&) noexcept = default;
  SandboxStdio(const SandboxStdio&) = delete;
  SandboxStdio& operator=(const SandboxStdio&) = delete;
  // The child's copies may be of what a peer passed, whose close can wait:
  // they close on that peer's threads.
  ~SandboxStdio() { close_child_copies(); }

  // Once the child has its own copies, or never will.
  void close_child_copies() noexcept { qv_platform::close_without_waiting(child, closer); }

  // The child's stdin, stdout, stderr.
  std::array<qv_base::UniqueFd, 3> child;
  // The daemon's ends, for the relay or the output log: a terminal master,
  // pipe ends, or none.
  session_relay::ChildIo relayed = session_relay::PipeIo{};
  // The party whose descriptors the child's copies may be (none: the
  // unclaimed party's).
  std::shared_ptr<qv_platform::ClosingTally> closer;

  [[nodiscard]] std::array<int, 3> child_streams() const {
    return {child[0].get(), child[1].get(), child[2].get()};
  }
};

// The beginnings of the failure texts, each followed by the system's error.
struct StdioFailureWords {
  std::string_view terminal_slave;  // the received terminal's first copy
  std::string_view terminal_copy;   // a further copy of a terminal
  std::string_view passed_fds;      // the three received descriptors
  std::string_view pipes;           // a pipe that cannot be opened
};

inline constexpr StdioFailureWords kSandboxStdioWords{
    .terminal_slave = "failed to duplicate sandbox PTY slave fd: ",
    .terminal_copy = "failed to duplicate sandbox PTY stdio fd: ",
    .passed_fds = "failed to duplicate sandbox stdio fds: ",
    .pipes = "failed to spawn: "};

// Fails with "failed to duplicate sandbox PTY slave fd: {}", "failed to
// duplicate sandbox PTY stdio fd: {}", "failed to duplicate sandbox stdio
// fds: {}" or, for pipes, "failed to spawn: {}".
[[nodiscard]] std::expected<SandboxStdio, qv_base::ErrorChain> prepare_sandbox_stdio(
    const StdioRequest& request, const TrampolineLog& log);

// The same rules with other failure texts; `log` (may be null) hears of a
// received terminal and of a pseudo-terminal that could not be opened.
[[nodiscard]] std::expected<SandboxStdio, qv_base::ErrorChain> prepare_child_stdio(
    const StdioRequest& request, const StdioFailureWords& words, const TrampolineLog* log);

}  // namespace qv_fs_snapshots_daemon::server
