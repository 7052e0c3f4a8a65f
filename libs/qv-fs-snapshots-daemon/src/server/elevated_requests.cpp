/*
 * Answers the two requests of the elevated-run exchange: registering a decision token, and running
 * a command that spends one. Both handlers work on the shared decision_tokens_ table and turn each
 * failure into an error reply. A run passes through size checks, a session slot and the token
 * check in that order, so the token is spent last, just before run_elevated starts the child.
 */
#include <cstdlib>
#include <string>

#include "entries_freed_off_loop.hpp"
#include "log_targets.hpp"
#include "operations/blocking_task.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/server/elevated_run.hpp"
#include "qv_platform/thread_priority.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

std::string bytes_as_text(const types::ByteString& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

PeerCredentials DaemonState::daemon_identity() const {
  // If the gid cannot be read, it becomes the largest gid_t value, so a request for an ordinary
  // gid counts as differing from the daemon's.
  return {.effective_uid = options_.runner.effective_uid(),
          .effective_gid = options_.runner.host().getegid().value_or(static_cast<gid_t>(-1))};
}

types::Response DaemonState::handle_register_decision_token(
    types::DecisionTokenRegistration registration,
    std::optional<PeerCredentials> peer_credentials) const {
  const PeerCredentials daemon = daemon_identity();
  auto allowed = authorize_token_registration(
      {.uid = registration.run_as_uid, .gid = registration.run_as_gid}, peer_credentials, daemon);
  // Storing happens only after authorization. Both steps write to the same result, so either
  // refusal reaches the single log and reply below.
  if (allowed) {
    // Counted against the peer (the daemon itself in standard-input mode).
    allowed = decision_tokens_.register_token(
        bytes_as_text(registration.decision_token),
        {.canonical_command = bytes_as_text(registration.canonical_command),
         .run_as_uid = registration.run_as_uid,
         .run_as_gid = registration.run_as_gid},
        peer_credentials.value_or(daemon).effective_uid);
  }
  if (!allowed) {
    QV_WARN(log_targets::kServer, "Rejected decision-token registration",
            {"operation", "register_decision_token_denied"},
            {"requested_uid", registration.run_as_uid},
            {"peer_uid", peer_credentials
                             ? "Some(" + std::to_string(peer_credentials->effective_uid) + ")"
                             : std::string("None")},
            {"reason", allowed.error().with_causes()});
    return types::error_reply(allowed.error());
  }
  return types::success_reply();
}

asio::awaitable<types::Response> DaemonState::handle_run_elevated(
    types::RunElevatedRequest request, const ReceivedFdGuard& received,
    std::optional<PeerCredentials> peer_credentials, ActiveSessionsHandle active_sessions) const {
  const EntriesFreedOffLoop freed(request);
  // Judged off the loop: a peer's argv and environment may hold hundreds of
  // thousands of entries. Its sizes are judged before anything of it is
  // copied (the command is canonicalized from argv) and before a token or a
  // slot is spent on it.
  auto found = co_await operations::run_blocking_task<ElevatedArgvFindings>([&request] {
    qv_platform::give_way_to_other_threads();
    return find_in_elevated_argv(request);
  });
  // This covers failure of the task itself. An argv that cannot be canonicalized, or differs from
  // the stated command, travels inside the findings and is refused by check_elevated_run.
  if (!found)
    co_return types::error_reply("failed to spawn elevated command: " +
                                 found.error().with_causes());
  if (found->oversize) {
    QV_WARN(log_targets::kServer, "Rejected RunElevated: argv exec would refuse",
            {"operation", "run_elevated_denied"}, {"requested_uid", request.run_as_uid},
            {"reason", *found->oversize});
    co_return types::error_reply(*std::move(found->oversize));
  }
  // Without a registry from the caller, one is created here, since both the slot and the later
  // child registration need it.
  if (!active_sessions)
    active_sessions = ActiveSessions::create({.host = options_.runner.host_handle()});
  // Before the token is looked at: a run refused for the limit keeps it.
  auto requester = launch_requester("RunElevated", peer_credentials, *active_sessions);
  if (!requester) {
    QV_WARN(log_targets::kServer, "Rejected RunElevated: too many running sessions",
            {"operation", "run_elevated_denied"}, {"requested_uid", request.run_as_uid},
            {"reason", requester.error().with_causes()});
    co_return types::error_reply(requester.error());
  }
  const PeerCredentials daemon = daemon_identity();
  // Consumes the token, so a launch that fails after this point needs a newly registered one. The
  // refusal is already logged inside the call.
  if (auto allowed = check_elevated_run(request, *found, decision_tokens_, daemon.effective_uid);
      !allowed)
    co_return types::error_reply(allowed.error().reason);
  // This is the daemon's own PATH, used to find the program; getenv returns null when it is unset,
  // which must not reach a string.
  const char* search_path = std::getenv("PATH");
  ElevatedRunContext context{.daemon = daemon,
                             .host = options_.runner.host_handle(),
                             .search_path = search_path == nullptr ? "" : search_path,
                             .start_timing = options_.child_start_timing,
                             .lanes = path_lookups_};
  // The request is moved only now, after the last check that reads it, while received stays a
  // reference and must outlive the awaited run.
  co_return co_await run_elevated(std::move(request), received, std::move(active_sessions),
                                  *std::move(requester), std::move(context));
}

}  // namespace qv_fs_snapshots_daemon::server
