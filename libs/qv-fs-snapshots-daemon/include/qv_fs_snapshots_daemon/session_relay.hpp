#pragma once
// The relay between a started child and its session socket: the socket a
// sandboxed launch or an elevated run names for the child's input and output.
//
//   SessionRelayRequest request{.session_socket = path, .pid = pid,
//                               .io = PipeIo{std::move(in), std::move(out), std::move(err)},
//                               .kind = LaunchKind::elevated_run};
//   asio::co_spawn(executor, relay_session(std::move(request)), handler);
//
// Once the child has started, the relay connects to the socket as a client
// (with the rights of `connect_as` when given, never the daemon's: the
// socket is reached only where that user could reach it, and its listener
// sees that user) and then, side by side:
//   - forwards every read of up to 4096 bytes of output: terminal output as
//     selector 2, pipe output as selector 4 (`CommandChunkPayload`, stream 0
//     for standard output, 1 for standard error);
//   - carries out what the session sends: input (selector 1) to the terminal,
//     else to the standard-input pipe, else nowhere; a terminal size
//     (selector 3) on a terminal only; a signal (selector 6) to the child
//     process itself; every other selector is dropped;
//   - waits for the child to end and, once every output reader is done, sends
//     its exit code (selector 7) as the last frame, then shuts down the
//     sending direction.
// Frames never interleave: each writer holds the socket's write side for one
// whole frame.
//
// The relay owns reaping the child: the caller hands over a child of this
// process and must not wait for it. The relay signals the child only while it
// has not been reaped, so a reused pid is never hit. It must run to
// completion on its executor.
//
// Logging the child's end, the session registry and the inactivity timeout
// stay with the launcher, which sees the outcome.
//
// Failures after the start are not the requester's: a socket that cannot be
// connected kills the child with SIGKILL (nothing is exchanged); a failed
// read (the session closed, or sent a frame that does not decode) ends only
// the input side and closes the child's standard-input pipe; a failed output
// write stops that reader, closing its pipe, and in a sandboxed launch kills
// the child.
// Writes to a child whose input is closed fail with EPIPE and never raise
// SIGPIPE in this process.

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <chrono>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/connect_as.hpp"

namespace qv_fs_snapshots_daemon::session_relay {

// Who asked for the child; decides what a failed output write does and the
// texts of the log events.
enum class LaunchKind : std::uint8_t {
  sandboxed_launch,  // a failed output write kills the child
  elevated_run,      // a failed output write stops that reader only
};

// The child's standard streams are a pseudo-terminal whose master the relay
// reads output from, writes input to and resizes. Every slave descriptor of
// this process must be closed, or the output reader never sees the end.
struct PseudoTerminalIo {
  qv_base::UniqueFd master;
};

// The child's standard streams are pipes. Each end is optional: an invalid
// descriptor means that stream is not a pipe to this process (input for it is
// dropped, no output is read from it).
struct PipeIo {
  qv_base::UniqueFd stdin_write;
  qv_base::UniqueFd stdout_read;
  qv_base::UniqueFd stderr_read;
};

using ChildIo = std::variant<PseudoTerminalIo, PipeIo>;

// A connect that resolves the path and does not wait for a full backlog
// takes milliseconds; this only ends a helper that was stopped or parked.
inline constexpr std::chrono::steady_clock::duration kDefaultConnectLimit = std::chrono::seconds(5);

struct SessionRelayRequest {
  std::string session_socket;  // path of the session's Unix stream socket
  pid_t pid = 0;               // a started child of this process, not yet reaped
  ChildIo io = PipeIo{};       // the relay takes ownership of every descriptor
  LaunchKind kind = LaunchKind::sandboxed_launch;
  // Whose rights the socket is connected with; none: this process's own.
  std::optional<qv_platform::ConnectIdentity> connect_as = std::nullopt;
  // How long a connect with `connect_as` may take: its helper runs as that
  // user, who may stop it. Past this the connect fails with ETIMEDOUT.
  std::chrono::steady_clock::duration connect_limit = kDefaultConnectLimit;
  // Called on every output message and on every input or signal message, but
  // not on a terminal size: the activity that keeps a sandboxed launch from
  // its inactivity timeout. Runs on the relay's strand. May be empty.
  std::function<void()> on_activity;
  // Called once the socket is connected, before anything is exchanged. Runs
  // on the relay's strand. May be empty.
  std::function<void()> on_connected = {};
};

struct RelayOutcome {
  // False when the socket could not be connected: the child was killed and
  // nothing was exchanged.
  bool connected = false;
  // Why the socket could not be connected.
  std::error_code connect_error = {};
  // The child's raw wait status (as waitpid stores it), or why waiting failed;
  // after a failed wait no exit message was sent.
  std::expected<int, std::error_code> wait_status;
};

// Exit code reported for a child that a signal ended: the 32-bit form of -1.
inline constexpr std::uint32_t kExitCodeAfterSignal = 0xFFFF'FFFF;

// The exit code the session receives for a raw wait status: the exit status
// (0 to 255) when the child exited, else kExitCodeAfterSignal.
[[nodiscard]] std::uint32_t exit_code_of(int wait_status);

// Runs the relay for one child until the child is reaped and the exit
// message is sent (or the connection failed and the child was reaped). The
// relay's tasks run on a strand of the awaiting coroutine's executor. Never
// fails: everything that goes wrong is logged or reported in the outcome.
[[nodiscard]] asio::awaitable<RelayOutcome> relay_session(SessionRelayRequest request);

}  // namespace qv_fs_snapshots_daemon::session_relay
