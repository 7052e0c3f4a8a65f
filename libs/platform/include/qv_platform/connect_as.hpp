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

#include <sys/types.h>

#include <expected>
#include <string_view>
#include <system_error>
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

}  // namespace qv_platform
