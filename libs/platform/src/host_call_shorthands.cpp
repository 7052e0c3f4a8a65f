// The host door's shorthands: helpers built over its one-per-call wrappers,
// so that a twin which intercepts a call sees them too.

#include <linux/openat2.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string>

#include "host_call_results.hpp"
#include "qv_base/try.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform {
namespace {

using qv_base::UniqueFd;
namespace fs = std::filesystem;
using host_call_results::put_whole;

}  // namespace

HostResult<struct ::stat> HostCalls::lstat(const fs::path& path) {
  return fstatat(kCurrentDirectory, path, AT_SYMLINK_NOFOLLOW);
}

HostResult<struct ::stat> HostCalls::stat(const fs::path& path) {
  return fstatat(kCurrentDirectory, path, 0);
}

HostResult<UniqueFd> HostCalls::open(const fs::path& path, int flags, ::mode_t mode) {
  return openat(kCurrentDirectory, path, flags, mode);
}

HostResult<UniqueFd> HostCalls::open_beneath(int dir, const fs::path& path, int flags) {
  return openat2(dir, path, flags, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
}

HostResult<void> HostCalls::mkdir(const fs::path& path, ::mode_t mode) {
  return mkdirat(kCurrentDirectory, path, mode);
}

HostResult<void> HostCalls::create_directories(const fs::path& path, ::mode_t mode) {
  fs::path reached;
  for (const fs::path& part : path) {
    reached /= part;
    const auto made = mkdir(reached, mode);
    if (made)
      continue;
    if (made.error().code != EEXIST)
      return made;
    // Following links: a link to a directory is a directory on the way.
    if (const auto status = stat(reached); status && !S_ISDIR(status->st_mode))
      return std::unexpected(HostError{HostCall::Mkdirat, reached.string(), ENOTDIR});
  }
  return {};
}

HostResult<void> HostCalls::unlink(const fs::path& path) {
  return unlinkat(kCurrentDirectory, path, 0);
}

HostResult<void> HostCalls::rmdir(const fs::path& path) {
  return unlinkat(kCurrentDirectory, path, AT_REMOVEDIR);
}

HostResult<void> HostCalls::rename(const fs::path& from, const fs::path& to) {
  return renameat2(kCurrentDirectory, from, kCurrentDirectory, to, 0);
}

HostResult<void> HostCalls::atomic_exchange(const fs::path& a, const fs::path& b) {
  // c_str() would cut a name at a NUL and swap some other file.
  for (const fs::path* path : {&a, &b})
    if (path->native().find('\0') != std::string::npos)
      return std::unexpected(HostError{HostCall::Renameat2, path->string(), EINVAL});
  return renameat2(kCurrentDirectory, a, kCurrentDirectory, b, RENAME_EXCHANGE);
}

HostResult<void> HostCalls::full_fsync(int fd) {
  return fsync(fd);
}

HostResult<void> HostCalls::write_all(int fd, std::string_view bytes) {
  return put_whole(
      bytes, [&](std::string_view piece) { return write(fd, piece); },
      HostError{HostCall::Write, {}, EIO});
}

HostResult<void> HostCalls::send_all(int fd, std::string_view bytes) {
  return put_whole(
      bytes, [&](std::string_view piece) { return send(fd, piece, MSG_NOSIGNAL); },
      HostError{HostCall::Send, {}, EIO});
}

HostResult<std::string> HostCalls::read_all(int fd) {
  // Read straight into the result, whose room doubles as it fills: a small
  // file costs a small buffer, and no byte is copied twice.
  constexpr std::size_t kFirstRoom = 4096;
  std::string bytes(kFirstRoom, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size())
      bytes.resize(2 * bytes.size());
    const std::size_t count = QV_TRY(read(fd, std::span(bytes).subspan(filled)));
    if (count == 0) {
      bytes.resize(filled);
      return bytes;
    }
    filled += count;
  }
}

HostResult<bool> HostCalls::readable_now(int fd) {
  std::array<::pollfd, 1> watched{{{.fd = fd, .events = POLLIN, .revents = 0}}};
  const std::size_t ready = QV_TRY(poll(watched, 0));
  return ready > 0 && (watched[0].revents & POLLIN) != 0;
}

}  // namespace qv_platform
