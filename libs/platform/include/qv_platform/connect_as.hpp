#pragma once
// Connecting to a Unix stream socket with another user's rights and none of
// the caller's: a helper process takes on the user's supplementary groups,
// group and user (in that order), connects without waiting, hands the
// connected socket back over a socket pair and exits. The kernel checks the
// path as it would for that user, so a socket the user could not reach is
// not reached, and the listener sees that user as its peer (SO_PEERCRED),
// never the caller.
//
//   auto socket = qv_platform::connect_unix_as("/run/user/501/session.sock",
//                                              {.uid = 501, .gid = 20, .groups = {20, 12}});
//   if (!socket) ...;   // EACCES, ENOENT, ECONNREFUSED, EAGAIN (a full backlog), ...
//
// The connect does not wait for a listener with a full backlog (EAGAIN), so
// the call returns once the helper has tried. The helper runs with every
// signal blocked and makes only async-signal-safe calls, so it is safe to
// start from a threaded process; the call reaps it before it returns.
//
// The helper runs as that user, so that user may stop it, or park it on a
// path that takes long to resolve: a caller that must not wait for it (an
// event loop) starts it with start_connect_unix_as, waits for its channel
// with a limit of its own, then takes the answer or gives up on the helper:
//
//   auto helper = qv_platform::start_connect_unix_as(path, identity);
//   ... wait until helper->channel() is readable, or the limit passes ...
//   auto socket = qv_platform::take_connect_answer(helper->channel());
//   // ~ConnectHelper kills and reaps it, unless the caller took its pid

#include <sys/types.h>

#include <expected>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_platform {

struct ConnectIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups = {};  // the supplementary groups
};

// The connected socket (close-on-exec, non-blocking), or the error of the
// step that failed: taking on the identity, or the connect. A path that
// does not fit a socket address fails with ENAMETOOLONG before anything
// starts; a helper that ended without an answer fails with EIO.
[[nodiscard]] std::expected<qv_base::UniqueFd, std::error_code> connect_unix_as(
    std::string_view path, const ConnectIdentity& identity);

// A started helper: the channel it answers on once it has tried, and the
// process, which is the holder's child until it is reaped. Destroying a
// holder that still owns the process kills it (SIGKILL) and reaps it.
class ConnectHelper {
 public:
  ConnectHelper(qv_base::UniqueFd channel, pid_t pid) noexcept;
  ConnectHelper(ConnectHelper&& other) noexcept;
  ConnectHelper& operator=(ConnectHelper&&) = delete;
  ConnectHelper(const ConnectHelper&) = delete;
  ConnectHelper& operator=(const ConnectHelper&) = delete;
  ~ConnectHelper();

  // Readable once the helper answered, or ended without an answer.
  [[nodiscard]] int channel() const noexcept { return channel_.get(); }
  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // Hands the channel to the caller, e.g. to wait on it from an event loop.
  [[nodiscard]] qv_base::UniqueFd take_channel() noexcept { return std::move(channel_); }
  // Hands the process to the caller, who must reap it (it may still run).
  [[nodiscard]] pid_t release_pid() noexcept;

 private:
  qv_base::UniqueFd channel_;
  pid_t pid_ = -1;
};

// Starts the helper of connect_unix_as without waiting for it; the same
// errors before anything starts.
[[nodiscard]] std::expected<ConnectHelper, std::error_code> start_connect_unix_as(
    std::string_view path, const ConnectIdentity& identity);

// The helper's answer from its `channel` (blocking until it comes): the
// connected socket, the error of the step that failed, or EIO for a helper
// that ended without an answer.
[[nodiscard]] std::expected<qv_base::UniqueFd, std::error_code> take_connect_answer(int channel);

}  // namespace qv_platform
