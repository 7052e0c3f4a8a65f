/*
 * Carries out the Linux system calls behind PosixHostCalls and turns their results into HostResult
 * values. A wrapper that takes a path first has it checked for a NUL, then makes the call, usually
 * again after EINTR, and hands the outcome to the shared helpers, which read errno. New
 * descriptors leave here as UniqueFd and mappings as MemoryMap, so ownership passes to the caller
 * with the result. Partial reads and writes are answered as they are; looping until all is done
 * belongs to shorthands such as write_all and read_all.
 */
#include "qv_platform/host_calls.hpp"

#include <dirent.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>

#include <csignal>

#include "host_call_results.hpp"
#include "qv_base/quoted.hpp"

namespace qv_platform {
namespace {

using qv_base::UniqueFd;
namespace fs = std::filesystem;
using host_call_results::done;
using host_call_results::failed;
using host_call_results::kernel_name;
using host_call_results::owned;
using host_call_results::retrying;
using host_call_results::with_kernel_name;

// clang-format off
constexpr auto kCallNames = std::to_array<std::string_view>({
    "fstat",     "fstatat",   "statx",           "openat",     "read",     "write",
    "mkdirat",   "fchmod",    "fchmodat",        "fchown",     "fchownat", "unlinkat",
    "renameat2", "linkat",    "symlinkat",       "readlinkat", "realpath", "ioctl(FICLONE)",
    "getdents",  "lgetxattr", "lsetxattr",       "llistxattr", "getpid",   "gettid",
    "geteuid",   "kill",      "getegid",         "pread",      "pwrite",   "ftruncate",
    "fsync",     "fallocate", "copy_file_range", "mmap",       "msync",    "syncfs",
    "sync",      "accept4",   "fcntl",           "pidfd_open",
    // identities, pipes, sockets and new processes
    "faccessat",   "isatty",       "pipe2",                "fcntl(F_SETFD)", "poll",
    "socket",      "connect",      "getsockopt(SO_ERROR)", "setsockopt",     "send",
    "posix_spawn", "posix_spawnp",
    // opening below a directory
    "openat2",
    // unmounting
    "umount2",
    // Btrfs subvolumes
    "ioctl(BTRFS_IOC_INO_LOOKUP)", "ioctl(BTRFS_IOC_SUBVOL_GETFLAGS)",
    "ioctl(BTRFS_IOC_SUBVOL_SETFLAGS)", "ioctl(BTRFS_IOC_GET_SUBVOL_ROOTREF)",
    "ioctl(BTRFS_IOC_INO_LOOKUP_USER)", "ioctl(BTRFS_IOC_SNAP_DESTROY)",
    // resource limits
    "getrlimit", "setrlimit",
});
// clang-format on
static_assert(kCallNames.size() == kHostCallCount);
// The Btrfs flag wrappers pass the kernel's bits through untranslated, so this constant has to
// equal the kernel's own.
static_assert(kBtrfsSubvolumeReadOnly == BTRFS_SUBVOL_RDONLY);

}  // namespace

// The enumerator's value is the index into kCallNames, so the table must keep the order of
// HostCall. The assertion on its size checks the count alone: two swapped names would still
// compile and mislabel errors.
std::string_view call_name(HostCall call) {
  return kCallNames[static_cast<std::size_t>(call)];
}

// Without a path the text goes straight from the call to the reason: code 5 from fsync gives
// "fsync: Input/output error (os error 5)". Wrappers that work on a bare descriptor leave the path
// empty for this.
std::string HostError::text() const {
  std::string text(call_name(call));
  if (!path.empty())
    text += " " + qv_base::quoted(path);
  text += ": ";
  text += std::strerror(code);
  text += " (os error " + std::to_string(code) + ")";
  return text;
}

std::ostream& operator<<(std::ostream& out, const HostError& error) {
  return out << error.text();
}

// The old mapping is unmapped before the new one is taken over, and other is left empty, so one
// mapping never has two owners. Without the self check, moving a map onto itself would unmap it
// and lose its contents.
MemoryMap& MemoryMap::operator=(MemoryMap&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

// Clearing both fields after munmap makes a second reset do nothing. A map that was moved from is
// in the same empty state.
void MemoryMap::reset() noexcept {
  if (data_ != nullptr)
    ::munmap(data_, length_);
  data_ = nullptr;
  length_ = 0;
}

// ---- The host's own calls -------------------------------------------------------------

HostResult<struct ::stat> PosixHostCalls::fstat(int fd) {
  struct ::stat status {};
  // failed reads errno through its default argument, so nothing that could change errno may come
  // between the failing call and it.
  if (retrying([&] { return ::fstat(fd, &status); }) != 0)
    return failed(HostCall::Fstat, {});
  return status;
}

// flags goes to the kernel as given. It alone separates the lstat shorthand, which passes
// AT_SYMLINK_NOFOLLOW, from stat, which passes 0.
HostResult<struct ::stat> PosixHostCalls::fstatat(int dir, const fs::path& path, int flags) {
  return with_kernel_name(
      HostCall::Fstatat, path, [&](const char* name) -> HostResult<struct ::stat> {
        struct ::stat status {};
        if (retrying([&] { return ::fstatat(dir, name, &status, flags); }) != 0)
          return failed(HostCall::Fstatat, path);
        return status;
      });
}

HostResult<struct ::statx> PosixHostCalls::statx(int dir, const fs::path& path, int flags,
                                                 unsigned mask) {
  // mask is a request, not a promise: the kernel reports in stx_mask which fields it filled, and a
  // caller should look there before relying on an optional one.
  return with_kernel_name(
      HostCall::Statx, path, [&](const char* name) -> HostResult<struct ::statx> {
        struct ::statx status {};
        if (retrying([&] { return ::statx(dir, name, flags, mask, &status); }) != 0)
          return failed(HostCall::Statx, path);
        return status;
      });
}

HostResult<UniqueFd> PosixHostCalls::openat(int dir, const fs::path& path, int flags,
                                            ::mode_t mode) {
  return with_kernel_name(HostCall::Openat, path, [&](const char* name) {
    // O_CLOEXEC is added whatever the caller passes, so the descriptor does not leak into a
    // program started by another thread. mode matters only when flags can create a file, and the
    // umask is taken off it.
    return owned(retrying([&] { return ::openat(dir, name, flags | O_CLOEXEC, mode); }),
                 HostCall::Openat, path);
  });
}

HostResult<UniqueFd> PosixHostCalls::openat2(int dir, const fs::path& path, int flags,
                                             std::uint64_t resolve) {
  return with_kernel_name(HostCall::Openat2, path, [&](const char* name) -> HostResult<UniqueFd> {
    ::open_how how{};
    // how.mode keeps the zero of its initialiser, because the kernel refuses a mode here unless
    // the flags ask for a file to be created.
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = resolve;
    // EAGAIN: a rename elsewhere raced the walk, which the kernel will not
    // vouch for; the walk is simply taken again.
    for (;;) {
      // The structure's size tells the kernel which layout of open_how it is given. A raw syscall
      // still answers -1 and sets errno on failure.
      const int fd = static_cast<int>(::syscall(SYS_openat2, dir, name, &how, sizeof how));
      if (fd >= 0)
        return UniqueFd(fd);
      // EAGAIN has to be repeated along with EINTR, which is why this loop stands in for retrying.
      if (errno != EINTR && errno != EAGAIN)
        return failed(HostCall::Openat2, path);
    }
  });
}

HostResult<std::size_t> PosixHostCalls::read(int fd, std::span<char> buffer) {
  // A count of 0 for a non-empty buffer means the end of the file, and read_all stops on it. A
  // count below the buffer's size is not an error and does not prove the end was reached.
  const ssize_t count = retrying([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (count < 0)
    return failed(HostCall::Read, {});
  return static_cast<std::size_t>(count);
}

HostResult<std::size_t> PosixHostCalls::write(int fd, std::string_view bytes) {
  // The kernel may take fewer bytes than offered. The count goes back unchanged, and put_whole
  // uses it to drop what was written and offer the rest.
  const ssize_t count = retrying([&] { return ::write(fd, bytes.data(), bytes.size()); });
  if (count < 0)
    return failed(HostCall::Write, {});
  return static_cast<std::size_t>(count);
}

HostResult<void> PosixHostCalls::mkdirat(int dir, const fs::path& path, ::mode_t mode) {
  return with_kernel_name(HostCall::Mkdirat, path, [&](const char* name) {
    // A name that already exists fails with EEXIST, which create_directories relies on to walk
    // past the parts that are there.
    return done(retrying([&] { return ::mkdirat(dir, name, mode); }), HostCall::Mkdirat, path);
  });
}

HostResult<void> PosixHostCalls::fchmod(int fd, ::mode_t mode) {
  // Unlike the mode given to mkdirat or openat, this one is set exactly as passed, with no umask
  // applied.
  return done(retrying([&] { return ::fchmod(fd, mode); }), HostCall::Fchmod, {});
}

HostResult<void> PosixHostCalls::fchmodat(int dir, const fs::path& path, ::mode_t mode, int flags) {
  return with_kernel_name(HostCall::Fchmodat, path, [&](const char* name) {
    return done(retrying([&] { return ::fchmodat(dir, name, mode, flags); }), HostCall::Fchmodat,
                path);
  });
}

HostResult<void> PosixHostCalls::fchown(int fd, ::uid_t uid, ::gid_t gid) {
  // An id of -1, converted to its unsigned type, leaves that owner or group unchanged. The same
  // holds for fchownat.
  return done(retrying([&] { return ::fchown(fd, uid, gid); }), HostCall::Fchown, {});
}

HostResult<void> PosixHostCalls::fchownat(int dir, const fs::path& path, ::uid_t uid, ::gid_t gid,
                                          int flags) {
  return with_kernel_name(HostCall::Fchownat, path, [&](const char* name) {
    return done(retrying([&] { return ::fchownat(dir, name, uid, gid, flags); }),
                HostCall::Fchownat, path);
  });
}

HostResult<void> PosixHostCalls::unlinkat(int dir, const fs::path& path, int flags) {
  return with_kernel_name(HostCall::Unlinkat, path, [&](const char* name) {
    // With AT_REMOVEDIR in flags this removes an empty directory, otherwise a name that is not a
    // directory. The rmdir and unlink shorthands differ in just that.
    return done(retrying([&] { return ::unlinkat(dir, name, flags); }), HostCall::Unlinkat, path);
  });
}

HostResult<void> PosixHostCalls::renameat2(int from_dir, const fs::path& from, int to_dir,
                                           const fs::path& to, unsigned flags) {
  // Both names are checked before the kernel is called, so a NUL in either leaves both files
  // untouched. A NUL in to is reported with to, while a failure of the call itself is reported
  // with from.
  return with_kernel_name(HostCall::Renameat2, from, [&](const char* from_name) {
    return with_kernel_name(HostCall::Renameat2, to, [&](const char* to_name) {
      return done(
          retrying([&] { return ::renameat2(from_dir, from_name, to_dir, to_name, flags); }),
          HostCall::Renameat2, from);
    });
  });
}

HostResult<void> PosixHostCalls::linkat(int from_dir, const fs::path& from, int to_dir,
                                        const fs::path& to, int flags) {
  // A failure of the call is reported with to, the name being made, even when the source was the
  // cause. Only a NUL in from puts from in the error.
  return with_kernel_name(HostCall::Linkat, from, [&](const char* from_name) {
    return with_kernel_name(HostCall::Linkat, to, [&](const char* to_name) {
      return done(retrying([&] { return ::linkat(from_dir, from_name, to_dir, to_name, flags); }),
                  HostCall::Linkat, to);
    });
  });
}

HostResult<void> PosixHostCalls::symlinkat(std::string_view target, int dir, const fs::path& path) {
  // A target cut at a NUL would leave a link to somewhere else: refused as
  // the path is, naming the link.
  if (target.find('\0') != std::string_view::npos)
    return failed(HostCall::Symlinkat, path, EINVAL);
  // A string_view need not end in a NUL, which symlinkat needs, so the target is copied. It is not
  // looked up: a link to a missing file can be made.
  const std::string text(target);
  return with_kernel_name(HostCall::Symlinkat, path, [&](const char* name) {
    return done(retrying([&] { return ::symlinkat(text.c_str(), dir, name); }), HostCall::Symlinkat,
                path);
  });
}

HostResult<std::string> PosixHostCalls::readlinkat(int dir, const fs::path& path) {
  return with_kernel_name(
      HostCall::Readlinkat, path, [&](const char* name) -> HostResult<std::string> {
        std::string target(256, '\0');
        for (;;) {
          // readlinkat cuts a long target without an error and adds no NUL, so a full buffer may
          // hold only part of it. Only a length below the buffer's size proves the target whole:
          // one of exactly 256 bytes fills the first buffer and is read again with 512.
          const ssize_t length =
              retrying([&] { return ::readlinkat(dir, name, target.data(), target.size()); });
          if (length < 0)
            return failed(HostCall::Readlinkat, path);
          if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
          }
          target.resize(target.size() * 2);
        }
      });
}

HostResult<fs::path> PosixHostCalls::realpath(const fs::path& path) {
  return with_kernel_name(HostCall::Realpath, path, [&](const char* name) -> HostResult<fs::path> {
    // Given a null buffer, realpath allocates the result with malloc, so it must go back through
    // free. The path returned below is a copy made before that happens.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name, nullptr), &std::free);
    if (!resolved)
      return failed(HostCall::Realpath, path);
    return fs::path(resolved.get());
  });
}

HostResult<void> PosixHostCalls::ficlone(int destination, int source) {
  // The destination comes to share the source's data blocks instead of receiving a copy. That
  // works only on a filesystem with reflinks, so callers must expect failure elsewhere.
  return done(retrying([&] { return ::ioctl(destination, FICLONE, source); }), HostCall::Ficlone,
              {});
}

HostResult<std::vector<HostDirEntry>> PosixHostCalls::getdents(int dir) {
  // A directory stream owns its descriptor: it gets a fresh one on the same
  // open directory, read from the start.
  UniqueFd own(retrying([&] { return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!own)
    return failed(HostCall::Getdents, {});
  // fdopendir takes the descriptor over only when it succeeds. On failure own still holds it and
  // closes it, after failed has read errno.
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(own.get()), ::closedir);
  if (!stream)
    return failed(HostCall::Getdents, {});
  // From here closedir closes the descriptor. If own kept it as well, it would be closed twice,
  // and the second close could hit a descriptor another thread had just opened.
  static_cast<void>(own.release());
  std::vector<HostDirEntry> entries;
  for (;;) {
    // readdir answers null both at the end and on an error, and leaves errno alone at the end. It
    // is cleared on each pass so that a value left by earlier work is not taken for a failure.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0)
        return failed(HostCall::Getdents, {});
      return entries;
    }
    // The entry may be overwritten by the next readdir, so the name is copied into the list.
    // d_type can be DT_UNKNOWN on some filesystems; a caller that needs the type must then ask
    // with fstatat.
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..")
      entries.push_back(HostDirEntry{std::string(name), entry->d_type});
  }
}

HostResult<std::string> PosixHostCalls::getxattr(const fs::path& path, std::string_view name) {
  const std::string key(name);
  return with_kernel_name(
      HostCall::Getxattr, path, [&](const char* file) -> HostResult<std::string> {
        for (;;) {
          // A size of 0 asks for the value's length without reading it. The l form looks at a
          // symbolic link itself rather than at its target.
          const ssize_t size = ::lgetxattr(file, key.c_str(), nullptr, 0);
          if (size < 0)
            return failed(HostCall::Getxattr, path);
          std::string value(static_cast<std::size_t>(size), '\0');
          const ssize_t got = ::lgetxattr(file, key.c_str(), value.data(), value.size());
          if (got >= 0) {
            // The value may also have shrunk since it was measured: 10 bytes measured and 6 read
            // leave a string of 6, without trailing zeros.
            value.resize(static_cast<std::size_t>(got));
            return value;
          }
          if (errno != ERANGE)  // ERANGE: the value grew between the two calls
            return failed(HostCall::Getxattr, path);
        }
      });
}

HostResult<void> PosixHostCalls::setxattr(const fs::path& path, std::string_view name,
                                          std::string_view value) {
  const std::string key(name);
  return with_kernel_name(HostCall::Setxattr, path, [&](const char* file) {
    // Flags of 0 create the attribute or replace its value, whichever applies. A symbolic link is
    // not followed.
    return done(::lsetxattr(file, key.c_str(), value.data(), value.size(), 0), HostCall::Setxattr,
                path);
  });
}

HostResult<std::vector<std::string>> PosixHostCalls::listxattr(const fs::path& path) {
  return with_kernel_name(HostCall::Listxattr, path,
                          [&](const char* file) -> HostResult<std::vector<std::string>> {
                            for (;;) {
                              const ssize_t size = ::llistxattr(file, nullptr, 0);
                              if (size < 0)
                                return failed(HostCall::Listxattr, path);
                              std::string names(static_cast<std::size_t>(size), '\0');
                              // The list may grow after it was measured. ERANGE then sends the
                              // loop back to measure again, so no half list is returned.
                              const ssize_t got = ::llistxattr(file, names.data(), names.size());
                              if (got < 0) {
                                if (errno == ERANGE)
                                  continue;
                                return failed(HostCall::Listxattr, path);
                              }
                              std::vector<std::string> listed;
                              // The kernel returns the names one after another, each ended by a
                              // NUL. For "user.a" and "user.bc" got is 15: the first NUL is at 6,
                              // the next name starts at 7, its NUL is at 14, and start becomes 15,
                              // which ends the loop.
                              for (std::size_t start = 0; start < static_cast<std::size_t>(got);) {
                                const std::size_t end = names.find('\0', start);
                                listed.emplace_back(names.substr(start, end - start));
                                start = end + 1;
                              }
                              return listed;
                            }
                          });
}

// getpid, gettid, geteuid and getegid cannot fail, so these wrappers return the value with no
// error check.
HostResult<::pid_t> PosixHostCalls::getpid() {
  return ::getpid();
}

HostResult<::pid_t> PosixHostCalls::gettid() {
  return ::gettid();
}

HostResult<::uid_t> PosixHostCalls::geteuid() {
  return ::geteuid();
}

HostResult<void> PosixHostCalls::kill(::pid_t pid, int signal) {
  // The error's path field carries the process id as text, so the message says which process was
  // meant. Signal 0 sends nothing and only tests whether the process could be signalled.
  return done(::kill(pid, signal), HostCall::Kill, std::to_string(pid));
}

HostResult<::gid_t> PosixHostCalls::getegid() {
  return ::getegid();
}

HostResult<std::size_t> PosixHostCalls::pread(int fd, std::span<char> buffer,
                                              std::uint64_t offset) {
  // The descriptor's own position is neither used nor moved, so threads can read through one
  // descriptor at different offsets. An offset too large for off_t turns negative in the cast, and
  // the kernel refuses it with EINVAL.
  const ssize_t count = retrying(
      [&] { return ::pread(fd, buffer.data(), buffer.size(), static_cast<::off_t>(offset)); });
  if (count < 0)
    return failed(HostCall::Pread, {});
  return static_cast<std::size_t>(count);
}

HostResult<std::size_t> PosixHostCalls::pwrite(int fd, std::string_view bytes,
                                               std::uint64_t offset) {
  // As with write, the count may be short, and the caller must then advance both bytes and offset.
  // On a descriptor opened with O_APPEND, Linux appends the data whatever the offset says.
  const ssize_t count = retrying(
      [&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<::off_t>(offset)); });
  if (count < 0)
    return failed(HostCall::Pwrite, {});
  return static_cast<std::size_t>(count);
}

HostResult<void> PosixHostCalls::ftruncate(int fd, std::uint64_t length) {
  // A length beyond off_t would turn negative in the cast below, so it is refused before the call.
  // With a 64-bit off_t the first such length is 2^63.
  if (length > static_cast<std::uint64_t>(std::numeric_limits<::off_t>::max()))
    return failed(HostCall::Ftruncate, {}, EINVAL);
  return done(retrying([&] { return ::ftruncate(fd, static_cast<::off_t>(length)); }),
              HostCall::Ftruncate, {});
}

HostResult<UniqueFd> PosixHostCalls::dup(int fd) {
  // The new descriptor shares its file position and status flags with fd, but has its own
  // close-on-exec flag, set in the same step. The 0 allows the lowest free number.
  return owned(::fcntl(fd, F_DUPFD_CLOEXEC, 0), HostCall::Dup, {});
}

HostResult<UniqueFd> PosixHostCalls::pidfd_open(::pid_t pid, unsigned flags) {
  // The kernel marks a pidfd close-on-exec by itself, so no flag is added here. The descriptor
  // becomes readable once the process ends.
  return owned(static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)), HostCall::PidfdOpen, {});
}

HostResult<void> PosixHostCalls::fsync(int fd) {
  // Only EINTR is tried again. After another failure the kernel may already have given up the
  // unwritten pages, and a second fsync could then report success for data that was lost.
  return done(retrying([&] { return ::fsync(fd); }), HostCall::Fsync, {});
}

HostResult<void> PosixHostCalls::fallocate(int fd, int mode, std::uint64_t offset,
                                           std::uint64_t length) {
  // A repeat after EINTR covers the same range from its start. Values too large for off_t turn
  // negative in the casts and are refused by the kernel, as is a length of 0.
  return done(retrying([&] {
                return ::fallocate(fd, mode, static_cast<::off_t>(offset),
                                   static_cast<::off_t>(length));
              }),
              HostCall::Fallocate, {});
}

HostResult<std::size_t> PosixHostCalls::copy_file_range(int source, std::uint64_t source_offset,
                                                        int destination,
                                                        std::uint64_t destination_offset,
                                                        std::size_t length) {
  // The kernel advances these local copies, not the descriptors' positions. The caller sees only
  // the count, which may be short, and must add it to both offsets before going on; 0 means the
  // source has no more to give.
  auto from = static_cast<::loff_t>(source_offset);
  auto to = static_cast<::loff_t>(destination_offset);
  const ssize_t count =
      retrying([&] { return ::copy_file_range(source, &from, destination, &to, length, 0); });
  if (count < 0)
    return failed(HostCall::CopyFileRange, {});
  return static_cast<std::size_t>(count);
}

HostResult<MemoryMap> PosixHostCalls::mmap(int fd, std::size_t length) {
  // MAP_SHARED makes writes through the map reach the file. The mapping outlives fd, which may be
  // closed at once. Touching a page wholly beyond the file's end raises SIGBUS, so the file should
  // be at least length bytes long first.
  void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // mmap signals failure with MAP_FAILED, which is not a null pointer; a null test would let the
  // failure through as a map.
  if (data == MAP_FAILED)
    return failed(HostCall::Mmap, {});
  return MemoryMap(static_cast<char*>(data), length);
}

HostResult<MemoryMap> PosixHostCalls::map_anonymous(std::size_t length) {
  // The memory reads as zero and takes up pages only once touched. MAP_NORESERVE sets no swap
  // aside, so a large length can succeed here and still run out of memory on later use.
  void* data = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED)
    return failed(HostCall::Mmap, {});
  return MemoryMap(static_cast<char*>(data), length);
}

HostResult<void> PosixHostCalls::msync(const MemoryMap& map) {
  // An empty map, such as one moved from, has no pages to write, so this succeeds without a call.
  if (map.size() == 0)
    return {};
  // MS_SYNC waits until the changed pages are written, so a write error can be reported here.
  return done(retrying([&] { return ::msync(map.bytes().data(), map.size(), MS_SYNC); }),
              HostCall::Msync, {});
}

HostResult<void> PosixHostCalls::syncfs(int fd) {
  // This writes out the whole filesystem that holds fd, not just that file.
  return done(retrying([&] { return ::syncfs(fd); }), HostCall::Syncfs, {});
}

HostResult<void> PosixHostCalls::sync() {
  ::sync();
  // The sync call returns nothing, so write errors cannot show up here. A caller that must know
  // about them needs fsync or syncfs.
  return {};
}

HostResult<void> PosixHostCalls::umount2(const fs::path& target, int flags) {
  return with_kernel_name(HostCall::Umount2, target, [&](const char* name) {
    return done(retrying([&] { return ::umount2(name, flags); }), HostCall::Umount2, target);
  });
}

HostResult<UniqueFd> PosixHostCalls::accept4(int listener, int flags) {
  // The null arguments mean the peer's address is not asked for. flags is passed unchanged, so the
  // connection is close-on-exec only if the caller includes SOCK_CLOEXEC.
  return owned(retrying([&] { return ::accept4(listener, nullptr, nullptr, flags); }),
               HostCall::Accept4, {});
}

// The first call makes the object, and C++ lets a single thread do so while others wait. Later
// calls answer the same one.
const std::shared_ptr<HostCalls>& posix_host_calls() {
  // Never destroyed: a detached thread (a child watch, a listener) may still
  // make a host call while the process runs its exit handlers.
  static const auto& calls =
      *new const std::shared_ptr<HostCalls>(std::make_shared<PosixHostCalls>());
  return calls;
}

HostResult<std::uint64_t> PosixHostCalls::btrfs_subvolume_id(int fd) {
  // The root directory's own lookup answers at once with the tree it is in.
  ::btrfs_ioctl_ino_lookup_args args{};
  // args.treeid stays zero, which asks about the tree that fd lies in; the kernel writes that
  // tree's id back into the field.
  args.objectid = BTRFS_FIRST_FREE_OBJECTID;
  if (retrying([&] { return ::ioctl(fd, BTRFS_IOC_INO_LOOKUP, &args); }) != 0)
    return failed(HostCall::BtrfsInoLookup, {});
  return std::uint64_t{args.treeid};
}

HostResult<std::uint64_t> PosixHostCalls::btrfs_subvolume_flags(int fd) {
  std::uint64_t flags = 0;
  // fd must be the subvolume's root directory: the kernel refuses other files and directories
  // inside it.
  if (retrying([&] { return ::ioctl(fd, BTRFS_IOC_SUBVOL_GETFLAGS, &flags); }) != 0)
    return failed(HostCall::BtrfsSubvolGetflags, {});
  return flags;
}

HostResult<void> PosixHostCalls::set_btrfs_subvolume_flags(int fd, std::uint64_t flags) {
  // flags is the whole set wanted, not a change to it: leaving out kBtrfsSubvolumeReadOnly makes
  // the subvolume writable. To keep other bits, start from what btrfs_subvolume_flags answers.
  return done(retrying([&] { return ::ioctl(fd, BTRFS_IOC_SUBVOL_SETFLAGS, &flags); }),
              HostCall::BtrfsSubvolSetflags, {});
}

HostResult<std::vector<BtrfsChildSubvolume>> PosixHostCalls::btrfs_child_subvolumes(int fd) {
  std::vector<BtrfsChildSubvolume> children;
  // One page holds up to 255 children; EOVERFLOW asks for the next, from
  // the id the kernel left in min_treeid.
  ::btrfs_ioctl_get_subvol_rootref_args args{};
  for (;;) {
    const int result = retrying([&] { return ::ioctl(fd, BTRFS_IOC_GET_SUBVOL_ROOTREF, &args); });
    // EOVERFLOW comes with a valid page, so it must not be treated as a failure. With 300 children
    // the first call gives 255 and EOVERFLOW, the second the other 45 and success.
    if (result != 0 && errno != EOVERFLOW)
      return failed(HostCall::BtrfsGetSubvolRootref, {});
    const bool more = result != 0;
    // num_items is at most 255, so the eight-bit index reaches it and stops before it could wrap
    // to 0.
    for (std::uint8_t index = 0; index < args.num_items; ++index)
      children.push_back(
          {.id = args.rootref[index].treeid, .directory = args.rootref[index].dirid});
    if (!more)
      return children;
    // Only the count is cleared. Resetting all of args would lose min_treeid and fetch the first
    // page for ever.
    args.num_items = 0;
  }
}

HostResult<BtrfsSubvolumeLink> PosixHostCalls::btrfs_subvolume_link(
    int fd, const BtrfsChildSubvolume& child) {
  ::btrfs_ioctl_ino_lookup_user_args args{};
  // The two ids come from one entry of btrfs_child_subvolumes: the directory holding the child,
  // and the child's own tree.
  args.dirid = child.directory;
  args.treeid = child.id;
  if (retrying([&] { return ::ioctl(fd, BTRFS_IOC_INO_LOOKUP_USER, &args); }) != 0)
    return failed(HostCall::BtrfsInoLookupUser, {});
  // Both come back as C strings; the directory ends in "/" unless empty.
  args.path[sizeof(args.path) - 1] = '\0';
  // Ending both arrays by hand keeps the string constructors below inside them even if the kernel
  // filled them to the last byte.
  args.name[sizeof(args.name) - 1] = '\0';
  // A path of "a/b/" becomes the directory "a/b", and an empty path stays empty.
  std::string directory(args.path);
  if (directory.ends_with('/'))
    directory.pop_back();
  return BtrfsSubvolumeLink{.directory = std::move(directory), .name = std::string(args.name)};
}

HostResult<void> PosixHostCalls::btrfs_destroy_subvolume(int dir, const fs::path& name) {
  const auto checked = kernel_name(HostCall::BtrfsSnapDestroy, name);
  if (!checked)
    return std::unexpected(checked.error());
  ::btrfs_ioctl_vol_args args{};
  const std::string_view text = *checked;
  // The call takes the name of one entry in dir, so a slash is refused along with an empty name.
  // The size limit must be checked before the copy: it leaves room in args.name for the final NUL.
  if (text.empty() || text.size() > BTRFS_PATH_NAME_MAX || text.find('/') != std::string::npos)
    return failed(HostCall::BtrfsSnapDestroy, name, EINVAL);
  // The NUL is not copied; the zeroed args already supplies it.
  std::memcpy(args.name, text.data(), text.size());
  return done(retrying([&] { return ::ioctl(dir, BTRFS_IOC_SNAP_DESTROY, &args); }),
              HostCall::BtrfsSnapDestroy, name);
}

HostResult<::rlimit> PosixHostCalls::getrlimit(int resource) {
  ::rlimit limit{};
  // glibc declares the resource as an enumeration in C++, hence the cast. A failure carries the
  // resource's number in the error's path field.
  if (::getrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0)
    return failed(HostCall::Getrlimit, std::to_string(resource));
  return limit;
}

HostResult<void> PosixHostCalls::setrlimit(int resource, const ::rlimit& limit) {
  // The kernel refuses a soft limit above the hard one, and a process without privilege cannot
  // raise a hard limit again once it has lowered it.
  return done(::setrlimit(static_cast<__rlimit_resource_t>(resource), &limit), HostCall::Setrlimit,
              std::to_string(resource));
}

}  // namespace qv_platform
