/*
 * Gives file and directory system calls a common result: the value, or a CallError holding the
 * call's name, the path if there is one, and errno. Names are resolved relative to a directory
 * descriptor the caller keeps open. New descriptors are returned as owning UniqueFds. Only the
 * calls wrapped in `retrying` are repeated after EINTR; elsewhere it is returned like other
 * errors.
 */
#include "qv_platform/fd_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace qv_platform::fd_calls {
namespace {

// Reads errno itself, so it must directly follow the failed call.
std::unexpected<CallError> failure(std::string call, std::string_view path = {}) {
  return std::unexpected(CallError{std::move(call), std::string(path),
                                   std::error_code(errno, std::generic_category())});
}

// Runs `call` until it returns something other than -1 with EINTR.
template <class Call>
auto retrying(Call&& call) {
  auto result = call();
  while (result == -1 && errno == EINTR)
    result = call();
  return result;
}

}  // namespace

CallResult<qv_base::UniqueFd> openat(int dir, const std::string& name, int flags, mode_t mode) {
  const int fd = retrying([&] { return ::openat(dir, name.c_str(), flags, mode); });
  if (fd < 0)
    return failure("openat", name);
  return qv_base::UniqueFd(fd);
}

CallResult<struct stat> fstat(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    return failure("fstat");
  return status;
}

// A symbolic link is described itself, not its target.
CallResult<struct stat> fstatat_nofollow(int dir, const std::string& name) {
  struct stat status {};
  if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return failure("fstatat", name);
  return status;
}

CallResult<void> mkdirat(int dir, const std::string& name, mode_t mode) {
  if (::mkdirat(dir, name.c_str(), mode) != 0)
    return failure("mkdirat", name);
  return {};
}

CallResult<std::string> readlinkat(int dir, const std::string& name) {
  // A target as long as the buffer may have been cut short: grow and read again.
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t length = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
    if (length < 0)
      return failure("readlinkat", name);
    // readlinkat cuts silently and adds no terminator. With 256 bytes, a 255-byte target is known
    // to be whole, while a 256-byte one is read again into 512.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

CallResult<void> fchmod(int fd, mode_t mode) {
  if (retrying([&] { return ::fchmod(fd, mode); }) != 0)
    return failure("fchmod");
  return {};
}

CallResult<void> unlinkat(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) != 0)
    return failure("unlinkat", name);
  return {};
}

// Both names lie in the same directory, and an existing `to` is replaced in one step.
CallResult<void> renameat(int dir, const std::string& from, const std::string& to) {
  if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0)
    return failure("renameat", from + " -> " + to);
  return {};
}

CallResult<qv_base::UniqueFd> dup_cloexec(int fd) {
  // The lowest number allowed is 3, so the copy never lands on a standard stream, even a closed
  // one.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0)
    return failure("fcntl(F_DUPFD_CLOEXEC)");
  return qv_base::UniqueFd(copy);
}

// Works on a duplicate because closedir closes the descriptor it was given, and `dir` must stay
// open. The shared offset means `dir` is moved as well, so two reads of it must not overlap. Names
// come in the file system's order, unsorted.
CallResult<std::vector<std::string>> read_directory(int dir) {
  CallResult<qv_base::UniqueFd> copy = dup_cloexec(dir);
  if (!copy)
    return std::unexpected(std::move(copy).error());
  // The duplicate shares its offset with `dir`: start from the first entry.
  if (::lseek(copy->get(), 0, SEEK_SET) < 0)
    return failure("lseek");
  // Until fdopendir succeeds the copy still owns the descriptor and closes it on failure.
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(copy->get()), &::closedir);
  if (stream == nullptr)
    return failure("fdopendir");
  (void)copy->release();  // the stream owns it now

  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0)
        return failure("readdir");
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      names.emplace_back(name);
  }
}

// A single attempt: it may write fewer bytes than given, and EINTR or EAGAIN goes back to the
// caller.
CallResult<std::size_t> write(int fd, std::string_view bytes) {
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0)
    return failure("write");
  return static_cast<std::size_t>(written);
}

// On failure, earlier pieces may already be written, and how many is not reported. Empty input
// succeeds without a call.
CallResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written =
        retrying([&] { return ::write(fd, bytes.data(), std::min(bytes.size(), kMaxWriteBytes)); });
    if (written < 0)
      return failure("write");
    // No progress would loop forever, and errno is not set here, so a fixed error is returned.
    if (written == 0) {
      return std::unexpected(CallError{"write", "", std::make_error_code(std::errc::io_error)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The other status flags are read first and kept. They belong to the open file, so duplicates of
// `fd` become blocking too.
CallResult<void> clear_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return failure("fcntl(F_SETFL)");
  return {};
}

uid_t geteuid() noexcept {
  return ::geteuid();
}

}  // namespace qv_platform::fd_calls
