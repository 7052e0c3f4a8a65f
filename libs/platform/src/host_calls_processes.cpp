// The host door's calls on identities, pipes, sockets and new processes.

#include <unistd.h>

#include <cerrno>

#include "host_call_results.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform {
namespace {

using qv_base::UniqueFd;
namespace fs = std::filesystem;
using host_call_results::done;
using host_call_results::failed;
using host_call_results::owned;
using host_call_results::retrying;
using host_call_results::with_kernel_name;

// The path a Unix-domain address names, for an error text: the bytes of
// sun_path up to its first NUL or the address's end (an abstract name keeps
// its leading NUL out).
std::string socket_path(const ::sockaddr_un& address, ::socklen_t length) {
  const std::size_t offset = offsetof(::sockaddr_un, sun_path);
  // An address this short holds no more than its family. Returning here also keeps the unsigned
  // length - offset below from wrapping round to a huge size.
  if (length <= offset)
    return {};
  // The view is bounded by the array as well as by the length, since a name that fills sun_path
  // has no NUL to end it.
  std::string_view bytes(address.sun_path,
                         std::min<std::size_t>(length - offset, sizeof address.sun_path));
  if (!bytes.empty() && bytes.front() == '\0')
    bytes.remove_prefix(1);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// The spawn calls return their error number rather than setting errno, so the number is handed to
// failed explicitly. After an error pid is not used, as its value is then unspecified.
HostResult<::pid_t> spawned(int error, ::pid_t pid, HostCall call, const std::string& program) {
  if (error != 0)
    return failed(call, program, error);
  return pid;
}

}  // namespace

HostResult<void> PosixHostCalls::faccessat(int dir, const fs::path& path, int mode, int flags) {
  return with_kernel_name(HostCall::Faccessat, path, [&](const char* name) {
    return done(retrying([&] { return ::faccessat(dir, name, mode, flags); }), HostCall::Faccessat,
                path);
  });
}

HostResult<bool> PosixHostCalls::isatty(int fd) {
  if (::isatty(fd) == 1)
    return true;
  // isatty answers 0 both for "not a terminal" and for a failed call. These two errno values are a
  // plain no; others, such as EBADF for a closed descriptor, come back as errors.
  if (errno == ENOTTY || errno == EINVAL)
    return false;
  return failed(HostCall::Isatty, {});
}

HostResult<PipeEnds> PosixHostCalls::pipe2(int flags) {
  int ends[2];
  if (::pipe2(ends, flags) != 0)
    return failed(HostCall::Pipe2, {});
  // The kernel puts the read end first and the write end second.
  return PipeEnds{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

HostResult<void> PosixHostCalls::set_close_on_exec(int fd, bool close_on_exec) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0)
    return failed(HostCall::SetCloseOnExec, {});
  // F_SETFD replaces the whole set of descriptor flags, so the current ones are read first and the
  // FD_CLOEXEC bit alone is changed.
  const int wanted = close_on_exec ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC;
  return done(::fcntl(fd, F_SETFD, wanted) < 0 ? -1 : 0, HostCall::SetCloseOnExec, {});
}

HostResult<std::size_t> PosixHostCalls::poll(std::span<::pollfd> watched, int timeout_ms) {
  // Each run of the lambda starts with the full timeout_ms again, so a repeated call can wait
  // longer than that in total. A result of 0 means the time ran out and is passed on as a success.
  const int ready = retrying([&] { return ::poll(watched.data(), watched.size(), timeout_ms); });
  if (ready < 0)
    return failed(HostCall::Poll, {});
  return static_cast<std::size_t>(ready);
}

HostResult<UniqueFd> PosixHostCalls::socket(int domain, int type, int protocol) {
  return owned(::socket(domain, type, protocol), HostCall::Socket, {});
}

HostResult<void> PosixHostCalls::connect(int fd, const ::sockaddr_un& address, ::socklen_t length) {
  // Made once, without retrying, so an interrupted connect reaches the caller as an error. The
  // error carries the path, since the descriptor alone would not tell which socket was meant.
  return done(::connect(fd, reinterpret_cast<const ::sockaddr*>(&address), length),
              HostCall::Connect, socket_path(address, length));
}

// The value is the error waiting on the socket, 0 for none; a HostError means the query itself
// failed. Reading SO_ERROR clears it, so a second call does not report the same error again.
HostResult<int> PosixHostCalls::socket_error(int fd) {
  int pending = 0;
  ::socklen_t length = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
    return failed(HostCall::SocketError, {});
  return pending;
}

HostResult<void> PosixHostCalls::setsockopt(int fd, int level, int option,
                                            std::span<const std::byte> value) {
  return done(::setsockopt(fd, level, option, value.data(), static_cast<::socklen_t>(value.size())),
              HostCall::Setsockopt, {});
}

HostResult<std::size_t> PosixHostCalls::send(int fd, std::string_view bytes, int flags) {
  const ssize_t count = retrying([&] { return ::send(fd, bytes.data(), bytes.size(), flags); });
  if (count < 0)
    return failed(HostCall::Send, {});
  // The kernel may take fewer bytes than offered; the caller has to send the rest, starting at
  // this count.
  return static_cast<std::size_t>(count);
}

HostResult<::pid_t> PosixHostCalls::posix_spawn(const std::string& program,
                                                const SpawnRequest& request) {
  ::pid_t pid = -1;
  // The program is taken as a path, with no search through PATH.
  const int error = ::posix_spawn(&pid, program.c_str(), request.file_actions, request.attributes,
                                  request.argv, request.envp);
  return spawned(error, pid, HostCall::PosixSpawn, program);
}

HostResult<::pid_t> PosixHostCalls::posix_spawnp(const std::string& program,
                                                 const SpawnRequest& request) {
  ::pid_t pid = -1;
  // A program name without a slash is looked up in the directories of PATH.
  const int error = ::posix_spawnp(&pid, program.c_str(), request.file_actions, request.attributes,
                                   request.argv, request.envp);
  return spawned(error, pid, HostCall::PosixSpawnp, program);
}

}  // namespace qv_platform
