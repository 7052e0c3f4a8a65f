/*
 * Forks a child that takes on another user's ids, connects to the daemon's socket and passes the
 * connected descriptor back over a socket pair, so the parent ends up holding a connection that
 * the kernel recorded as made by that user.
 */
#include "handed_connection.hpp"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "peer_sockets.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_testkit/forked_child.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

qv_base::UniqueFd handed_connection(uid_t uid, const std::filesystem::path& socket,
                                    std::string_view frame) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return {};
  const qv_base::UniqueFd ours(ends[0]);
  const qv_base::UniqueFd theirs(ends[1]);
  {
    // The user's process ends once it handed its connection over; the
    // connection lives on in this one.
    const qv_testkit::ForkedChild user([&] {
      // The groups and the gid change first: once setuid gave up root, the process could no longer
      // change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 ||
          ::geteuid() != uid)
        return false;
      const qv_base::UniqueFd connection = connect_to(socket);
      const std::array handed{connection.get()};
      // The single byte "c" carries the descriptor, as a stream socket needs some data to pass
      // rights with.
      return connection.valid() &&
             (frame.empty() || ::send(connection.get(), frame.data(), frame.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(frame.size())) &&
             qv_platform::send_with_rights(theirs.get(), "c", handed).value_or(0) == 1;
    });
    if (!user.setup_succeeded())
      return {};
  }
  std::array<char, 1> mark{};
  auto received = qv_platform::receive_with_rights(ours.get(), mark, 1);
  // A mark that came without its descriptor counts as failure too.
  if (!received || received->descriptors.size() != 1)
    return {};
  return std::move(received->descriptors.front());
}

}  // namespace qv_fs_snapshots_daemon::peer_testing
