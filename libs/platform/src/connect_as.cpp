/*
 * Connects to a Unix socket under another identity by forking a helper that switches groups, gid
 * and uid, connects, and passes the socket back over a socketpair. The caller's own credentials
 * never change. start_connect_unix_as launches the helper, take_connect_answer reads its single
 * answer, and connect_unix_as does both and then reaps. Until release_pid is called, ConnectHelper
 * owns the child and kills and reaps it on destruction.
 */
#include "qv_platform/connect_as.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace qv_platform {
namespace {

std::error_code os_error(int code) {
  return {code, std::system_category()};
}

// The answer the helper sends: 0 with the connected socket, or an errno.
struct Answer {
  int error = 0;
};

// A negative `connected` sends the error alone, without a control message. A failed send is not
// reported: the helper exits, and the reader meets end of stream, which it turns into EIO.
void send_answer(int channel, int error, int connected) noexcept {
  Answer answer{.error = error};
  iovec data{.iov_base = &answer, .iov_len = sizeof answer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (connected >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &connected, sizeof(int));
  }
  while (::sendmsg(channel, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The helper's life: only async-signal-safe calls, then _exit.
[[noreturn]] void connect_in_helper(int channel, const sockaddr_un& address,
                                    const ConnectIdentity& identity) noexcept {
  // The order matters: giving up root through setuid also gives up the right to change groups, so
  // the uid goes last. The chain stops at the first failure, leaving that call's errno for the
  // answer.
  if (::setgroups(identity.groups.size(), identity.groups.data()) != 0 ||
      ::setgid(identity.gid) != 0 || ::setuid(identity.uid) != 0) {
    send_answer(channel, errno, -1);
    ::_exit(1);
  }
  // Nonblocking, so a full backlog on the listener gives EAGAIN instead of a wait. The flag
  // belongs to the open socket, so the caller receives it nonblocking too.
  const int connected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (connected < 0) {
    send_answer(channel, errno, -1);
    ::_exit(1);
  }
  int result = -1;
  do {
    result = ::connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  // A failed connect still leads to exit status 0, since the outcome travels in the answer.
  send_answer(channel, result == 0 ? 0 : errno, result == 0 ? connected : -1);
  ::_exit(0);
}

}  // namespace

// Blocks until the helper answers or its end closes. `channel` is only borrowed.
std::expected<qv_base::UniqueFd, std::error_code> take_connect_answer(int channel) {
  Answer answer;
  iovec data{.iov_base = &answer, .iov_len = sizeof answer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received = -1;
  do {
    // Close-on-exec does not travel with a passed descriptor, so it is asked for again on receipt.
    received = ::recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0)
    return std::unexpected(os_error(errno));
  qv_base::UniqueFd connected;
  // Any descriptor is taken into ownership before the checks below, so that each error return
  // closes it.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
      connected = qv_base::UniqueFd(fd);
    }
  }
  // Zero bytes means the helper ended without answering.
  if (received != static_cast<ssize_t>(sizeof answer))
    return std::unexpected(os_error(EIO));
  if (answer.error != 0)
    return std::unexpected(os_error(answer.error));
  // The kernel can deliver the bytes without the descriptor, for instance when this process has no
  // free slot for it.
  if (!connected)
    return std::unexpected(os_error(EIO));
  return connected;
}

ConnectHelper::ConnectHelper(qv_base::UniqueFd channel, pid_t pid) noexcept
    : channel_(std::move(channel)), pid_(pid) {}

// The moved-from helper keeps pid -1, so one object alone kills and reaps the child.
ConnectHelper::ConnectHelper(ConnectHelper&& other) noexcept
    : channel_(std::move(other.channel_)), pid_(std::exchange(other.pid_, -1)) {}

ConnectHelper::~ConnectHelper() {
  if (pid_ <= 0)
    return;
  // A stopped helper is ended too: SIGKILL needs no SIGCONT.
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// From here on the caller must reap the child, as the destructor ignores -1.
pid_t ConnectHelper::release_pid() noexcept {
  return std::exchange(pid_, -1);
}

std::expected<ConnectHelper, std::error_code> start_connect_unix_as(
    std::string_view path, const ConnectIdentity& identity) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte is kept for the terminating zero: with Linux's 108-byte sun_path, 107 characters fit
  // and 108 give ENAMETOOLONG. A zero byte anywhere gives EINVAL, which also rules out abstract
  // names.
  if (path.size() >= sizeof address.sun_path || path.find('\0') != std::string_view::npos)
    return std::unexpected(
        os_error(path.size() >= sizeof address.sun_path ? ENAMETOOLONG : EINVAL));
  std::memcpy(address.sun_path, path.data(), path.size());

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unexpected(os_error(errno));
  qv_base::UniqueFd ours(ends[0]);
  qv_base::UniqueFd helpers(ends[1]);

  // Signals stay blocked in the helper: none of this process's handlers
  // may run there.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t helper = ::fork();
  if (helper == 0)
    connect_in_helper(helpers.get(), address, identity);
  // Kept before the mask is restored, so that fork's own error is reported.
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (helper < 0)
    return std::unexpected(os_error(fork_error));
  // With our copy of the helper's end gone, a helper that dies unanswered shows up as end of
  // stream.
  helpers.reset();
  return ConnectHelper(std::move(ours), helper);
}

std::expected<qv_base::UniqueFd, std::error_code> connect_unix_as(std::string_view path,
                                                                  const ConnectIdentity& identity) {
  auto helper = start_connect_unix_as(path, identity);
  if (!helper)
    return std::unexpected(helper.error());
  auto connected = take_connect_answer(helper->channel());
  // Answered: the helper is about to exit, and is reaped as it does.
  const pid_t pid = helper->release_pid();
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return connected;
}

}  // namespace qv_platform
