#pragma once
// The one door through which engines and daemons reach the host (its file
// system, sockets, pipes and processes): one wrapper per system call, each
// answering a value or the `HostError` that names the call, the path it was
// given and the error number. Module code makes no raw system call; it holds a `HostCalls` and
// tests hand it a twin that can hold or fail any one call
// (qv_testkit/host_calls_twin.hpp).
//
// qv_base sits below this library, so its three descriptor helpers
// (UniqueFd, FlockGuard, read_all) are the one exception and make their
// calls themselves; scripts/check-host-calls.py, run by ctest as
// repository.raw_host_calls, fails on a raw call anywhere else outside
// libs/platform and test code.
//
// Paths are taken as given: a relative path is relative to `dir` in the
// `*at` calls (kCurrentDirectory for the process's working directory).
// Nothing here retries or interprets an error but EINTR, which every call
// but connect retries.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"

namespace qv_platform {

// Every call of the door, by the name of the system call it makes.
enum class HostCall : std::uint8_t {
  Fstat,
  Fstatat,
  Statx,
  Openat,
  Read,
  Write,
  Mkdirat,
  Fchmod,
  Fchmodat,
  Fchown,
  Fchownat,
  Unlinkat,
  Renameat2,
  Linkat,
  Symlinkat,
  Readlinkat,
  Realpath,
  Ficlone,
  Getdents,
  Getxattr,
  Setxattr,
  Listxattr,
  Getpid,
  Gettid,
  Geteuid,
  Kill,
  Getegid,
  Pread,
  Pwrite,
  Ftruncate,
  Fsync,
  Fallocate,
  CopyFileRange,
  Mmap,
  Msync,
  Syncfs,
  Sync,
  Accept4,
  Dup,
  PidfdOpen,
  Faccessat,
  Isatty,
  Pipe2,
  SetCloseOnExec,
  Poll,
  Socket,
  Connect,
  SocketError,
  Setsockopt,
  Send,
  PosixSpawn,
  PosixSpawnp,
  Openat2,
  Umount2,
  BtrfsInoLookup,
  BtrfsSubvolGetflags,
  BtrfsSubvolSetflags,
  BtrfsGetSubvolRootref,
  BtrfsInoLookupUser,
  BtrfsSnapDestroy,
  Getrlimit,
  Setrlimit,
};
inline constexpr std::size_t kHostCallCount = static_cast<std::size_t>(HostCall::Setrlimit) + 1;

// "openat", "renameat2", ...
[[nodiscard]] std::string_view call_name(HostCall call);

struct HostError {
  HostCall call = HostCall::Openat;
  std::string path;  // empty for calls on a descriptor alone
  int code = 0;      // errno

  // "openat \"/a/b\": No such file or directory (os error 2)".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const HostError&, const HostError&) = default;
};

std::ostream& operator<<(std::ostream& out, const HostError& error);

template <class T>
using HostResult = std::expected<T, HostError>;

// The `dir` argument meaning "the process's working directory".
inline constexpr int kCurrentDirectory = AT_FDCWD;

// One entry of a directory as the host lists it ("." and ".." left out).
struct HostDirEntry {
  std::string name;        // bytes as the host has them
  unsigned char type = 0;  // DT_* of dirent; DT_UNKNOWN where the host gives none
};

// The two ends of a new pipe.
struct PipeEnds {
  qv_base::UniqueFd read;
  qv_base::UniqueFd write;
};

// What a program started with posix_spawn is given: the C library's own
// descriptions of the child's descriptors and attributes, and its argument
// and environment vectors, each ending in a null pointer.
struct SpawnRequest {
  const ::posix_spawn_file_actions_t* file_actions = nullptr;
  const ::posix_spawnattr_t* attributes = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

// The flag of a read-only Btrfs subvolume (BTRFS_SUBVOL_RDONLY).
inline constexpr std::uint64_t kBtrfsSubvolumeReadOnly = std::uint64_t{1} << 1;

// A Btrfs subvolume directly below another, as that one lists it: its id,
// and the inode number of the directory (in the other's tree) holding it.
struct BtrfsChildSubvolume {
  std::uint64_t id = 0;
  std::uint64_t directory = 0;
  friend bool operator==(const BtrfsChildSubvolume&, const BtrfsChildSubvolume&) = default;
};

// Where a Btrfs subvolume lies inside the one above it: the directory,
// relative to that one's root ("" for its root itself), and its name there.
struct BtrfsSubvolumeLink {
  std::filesystem::path directory;
  std::string name;
};

// A shared, writable mapping of a whole file, unmapped when dropped.
class MemoryMap {
 public:
  MemoryMap() = default;
  MemoryMap(char* data, std::size_t length) noexcept : data_(data), length_(length) {}
  MemoryMap(MemoryMap&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  MemoryMap& operator=(MemoryMap&& other) noexcept;
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;
  ~MemoryMap() { reset(); }

  [[nodiscard]] std::span<char> bytes() const noexcept { return {data_, length_}; }
  [[nodiscard]] std::size_t size() const noexcept { return length_; }

 private:
  void reset() noexcept;

  char* data_ = nullptr;
  std::size_t length_ = 0;
};

class HostCalls {
 public:
  virtual ~HostCalls() = default;

  virtual HostResult<struct ::stat> fstat(int fd) = 0;
  // `flags`: AT_SYMLINK_NOFOLLOW, AT_EMPTY_PATH.
  virtual HostResult<struct ::stat> fstatat(int dir, const std::filesystem::path& path,
                                            int flags) = 0;
  // The status with the birth time where the volume keeps one (`mask`:
  // STATX_* fields asked for).
  virtual HostResult<struct ::statx> statx(int dir, const std::filesystem::path& path, int flags,
                                           unsigned mask) = 0;
  virtual HostResult<qv_base::UniqueFd> openat(int dir, const std::filesystem::path& path,
                                               int flags, ::mode_t mode = 0) = 0;
  // Opens `path` relative to `dir` as openat does, but resolves it only as
  // `resolve` (RESOLVE_* of <linux/openat2.h>) allows: with RESOLVE_NO_XDEV
  // a mount anywhere on the way, the last name's included, fails with EXDEV
  // before its file system is asked anything. Nothing is created (`flags`
  // hold no O_CREAT).
  virtual HostResult<qv_base::UniqueFd> openat2(int dir, const std::filesystem::path& path,
                                                int flags, std::uint64_t resolve) = 0;
  // One read; fewer bytes than asked is not an error, 0 is the end.
  virtual HostResult<std::size_t> read(int fd, std::span<char> buffer) = 0;
  // One write; the count taken may be short.
  virtual HostResult<std::size_t> write(int fd, std::string_view bytes) = 0;
  virtual HostResult<void> mkdirat(int dir, const std::filesystem::path& path, ::mode_t mode) = 0;
  virtual HostResult<void> fchmod(int fd, ::mode_t mode) = 0;
  // With AT_SYMLINK_NOFOLLOW a final symbolic link is never followed: the
  // call fails with EOPNOTSUPP on one instead.
  virtual HostResult<void> fchmodat(int dir, const std::filesystem::path& path, ::mode_t mode,
                                    int flags) = 0;
  virtual HostResult<void> fchown(int fd, ::uid_t uid, ::gid_t gid) = 0;
  virtual HostResult<void> fchownat(int dir, const std::filesystem::path& path, ::uid_t uid,
                                    ::gid_t gid, int flags) = 0;
  // `flags`: AT_REMOVEDIR removes an empty directory.
  virtual HostResult<void> unlinkat(int dir, const std::filesystem::path& path, int flags) = 0;
  // `flags`: RENAME_NOREPLACE, RENAME_EXCHANGE.
  virtual HostResult<void> renameat2(int from_dir, const std::filesystem::path& from, int to_dir,
                                     const std::filesystem::path& to, unsigned flags) = 0;
  virtual HostResult<void> linkat(int from_dir, const std::filesystem::path& from, int to_dir,
                                  const std::filesystem::path& to, int flags) = 0;
  virtual HostResult<void> symlinkat(std::string_view target, int dir,
                                     const std::filesystem::path& path) = 0;
  // The link's target, bytes unchanged, however long.
  virtual HostResult<std::string> readlinkat(int dir, const std::filesystem::path& path) = 0;
  virtual HostResult<std::filesystem::path> realpath(const std::filesystem::path& path) = 0;
  // Makes `destination` share the bytes of `source` (FICLONE).
  virtual HostResult<void> ficlone(int destination, int source) = 0;
  // Every entry of the open directory `dir`, from its start; `dir` itself
  // is left open and unmoved.
  virtual HostResult<std::vector<HostDirEntry>> getdents(int dir) = 0;
  // Extended attributes of the object at `path`, never following a final
  // symbolic link.
  virtual HostResult<std::string> getxattr(const std::filesystem::path& path,
                                           std::string_view name) = 0;
  virtual HostResult<void> setxattr(const std::filesystem::path& path, std::string_view name,
                                    std::string_view value) = 0;
  virtual HostResult<std::vector<std::string>> listxattr(const std::filesystem::path& path) = 0;
  virtual HostResult<::pid_t> getpid() = 0;
  virtual HostResult<::pid_t> gettid() = 0;
  virtual HostResult<::uid_t> geteuid() = 0;
  // Sends `signal` to `pid` (a negative pid: to every process of the group
  // -pid; signal 0 only checks that a target exists). The error's path is
  // the pid in decimal.
  virtual HostResult<void> kill(::pid_t pid, int signal) = 0;
  virtual HostResult<::gid_t> getegid() = 0;
  // One read or write at `offset`, the descriptor's own offset untouched;
  // the count may be short.
  virtual HostResult<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset) = 0;
  virtual HostResult<std::size_t> pwrite(int fd, std::string_view bytes, std::uint64_t offset) = 0;
  virtual HostResult<void> ftruncate(int fd, std::uint64_t length) = 0;
  // The strongest flush the host offers for one file or directory.
  virtual HostResult<void> fsync(int fd) = 0;
  // `mode`: FALLOC_FL_* flags.
  virtual HostResult<void> fallocate(int fd, int mode, std::uint64_t offset,
                                     std::uint64_t length) = 0;
  // Copies up to `length` bytes between two files inside the kernel; the
  // count may be short and is 0 at the source's end.
  virtual HostResult<std::size_t> copy_file_range(int source, std::uint64_t source_offset,
                                                  int destination, std::uint64_t destination_offset,
                                                  std::size_t length) = 0;
  // Maps the first `length` bytes of `fd`, shared and writable.
  virtual HostResult<MemoryMap> mmap(int fd, std::size_t length) = 0;
  // Maps `length` bytes of private, zeroed memory of no file. Its pages
  // take memory only once written, and go back to the system the moment
  // the map is dropped, whatever the allocator would have kept.
  virtual HostResult<MemoryMap> map_anonymous(std::size_t length) = 0;
  // Writes a mapping's changed pages back to its file and waits for them.
  virtual HostResult<void> msync(const MemoryMap& map) = 0;
  // Writes back the dirty data of the one file system `fd` lies on.
  virtual HostResult<void> syncfs(int fd) = 0;
  // Schedules the write-back of every file system; the host reports no
  // failure of it.
  virtual HostResult<void> sync() = 0;
  // Takes the next connection queued on the listening socket `listener`
  // (`flags`: SOCK_NONBLOCK, SOCK_CLOEXEC); EAGAIN when none is queued on a
  // non-blocking listener. The peer's address is not asked for.
  virtual HostResult<qv_base::UniqueFd> accept4(int listener, int flags) = 0;
  // A second descriptor of the same open file (close-on-exec), for a holder
  // that owns its own: the file stays open until both are closed.
  virtual HostResult<qv_base::UniqueFd> dup(int fd) = 0;
  // A descriptor that stands for the process (or, with PIDFD_THREAD, the
  // thread) `pid` as it is now: it never names a later one reusing the
  // number, and turns readable once this one has ended.
  virtual HostResult<qv_base::UniqueFd> pidfd_open(::pid_t pid, unsigned flags) = 0;
  // Whether `path` may be reached with `mode` (R_OK, W_OK, X_OK, F_OK) by
  // the real user; `flags`: AT_EACCESS, AT_SYMLINK_NOFOLLOW.
  virtual HostResult<void> faccessat(int dir, const std::filesystem::path& path, int mode,
                                     int flags) = 0;
  // Whether `fd` is a terminal: false with ENOTTY (or EINVAL) as the host
  // answers for anything else; other errors (EBADF) fail.
  virtual HostResult<bool> isatty(int fd) = 0;
  // A new pipe (`flags`: O_CLOEXEC, O_NONBLOCK for both ends).
  virtual HostResult<PipeEnds> pipe2(int flags) = 0;
  // Sets or clears FD_CLOEXEC on `fd` (fcntl F_GETFD, then F_SETFD), leaving
  // its other descriptor flags alone.
  virtual HostResult<void> set_close_on_exec(int fd, bool close_on_exec) = 0;
  // Waits until one of `watched` has an event or `timeout_ms` passes (-1:
  // without bound): the count of entries with events, 0 on time-out. Each
  // entry's revents is filled in. An interrupted wait starts again with the
  // whole time-out.
  virtual HostResult<std::size_t> poll(std::span<::pollfd> watched, int timeout_ms) = 0;
  // A new socket (`type` may carry SOCK_NONBLOCK, SOCK_CLOEXEC).
  virtual HostResult<qv_base::UniqueFd> socket(int domain, int type, int protocol) = 0;
  // Connects `fd` to the Unix-domain socket at `address` (its first
  // `length` bytes). Never retried: an interrupted connect goes on in the
  // kernel, and EINTR is reported like EINPROGRESS on a non-blocking socket.
  // The error's path is the socket's path.
  virtual HostResult<void> connect(int fd, const ::sockaddr_un& address, ::socklen_t length) = 0;
  // The pending error of a socket (getsockopt SO_ERROR), 0 for none; read
  // once a non-blocking connect finished to learn how it ended.
  virtual HostResult<int> socket_error(int fd) = 0;
  // setsockopt(fd, level, option) with `value`'s bytes.
  virtual HostResult<void> setsockopt(int fd, int level, int option,
                                      std::span<const std::byte> value) = 0;
  // One send; the count taken may be short. `flags`: MSG_NOSIGNAL, ...
  virtual HostResult<std::size_t> send(int fd, std::string_view bytes, int flags) = 0;
  // Starts `program` as a child (posix_spawn): its pid. `program` is the
  // path of the executable; posix_spawnp looks a name without "/" up on this
  // process's PATH. The error's path is `program`.
  virtual HostResult<::pid_t> posix_spawn(const std::string& program,
                                          const SpawnRequest& request) = 0;
  virtual HostResult<::pid_t> posix_spawnp(const std::string& program,
                                           const SpawnRequest& request) = 0;
  // Unmounts the mount at `target` (`flags`: MNT_DETACH, UMOUNT_NOFOLLOW,
  // ...). A final /proc/self/fd/N is followed into the mount stacked highest
  // on that descriptor's directory, or is the mount whose root it holds.
  virtual HostResult<void> umount2(const std::filesystem::path& target, int flags) = 0;

  // Btrfs subvolumes, each an ioctl on an open directory (O_PATH will not
  // do). Another file system fails with ENOTTY.
  //
  // The id of the subvolume `fd` lies in (BTRFS_IOC_INO_LOOKUP).
  virtual HostResult<std::uint64_t> btrfs_subvolume_id(int fd) = 0;
  // The flags (BTRFS_SUBVOL_RDONLY) of the subvolume whose root `fd` is
  // (BTRFS_IOC_SUBVOL_GETFLAGS, _SETFLAGS). Setting them commits a
  // transaction; read-only, nothing in the subvolume can be created,
  // renamed, removed or changed, by root neither.
  virtual HostResult<std::uint64_t> btrfs_subvolume_flags(int fd) = 0;
  virtual HostResult<void> set_btrfs_subvolume_flags(int fd, std::uint64_t flags) = 0;
  // Every subvolume directly below the one whose root `fd` is
  // (BTRFS_IOC_GET_SUBVOL_ROOTREF, asked page after page).
  virtual HostResult<std::vector<BtrfsChildSubvolume>> btrfs_child_subvolumes(int fd) = 0;
  // Where the child `child` of the subvolume whose root `fd` is lies in it
  // (BTRFS_IOC_INO_LOOKUP_USER).
  virtual HostResult<BtrfsSubvolumeLink> btrfs_subvolume_link(int fd,
                                                              const BtrfsChildSubvolume& child) = 0;
  // Deletes the subvolume named `name` in the open directory `dir`
  // (BTRFS_IOC_SNAP_DESTROY): the kernel looks the name up when it acts. A
  // subvolume still holding another fails with ENOTEMPTY, one whose
  // directory lies in a read-only subvolume with EROFS. The error's path is
  // `name`.
  virtual HostResult<void> btrfs_destroy_subvolume(int dir, const std::filesystem::path& name) = 0;

  // One resource limit of this process (RLIMIT_NOFILE, ...); the error's
  // path is the resource's number.
  virtual HostResult<::rlimit> getrlimit(int resource) = 0;
  virtual HostResult<void> setrlimit(int resource, const ::rlimit& limit) = 0;

  // Shorthands over the calls above; a twin that intercepts the call sees
  // these too.
  //
  // Opens `path` below the directory `dir` in one call, following no
  // symbolic link on the way and never leaving `dir` (openat2 with
  // RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a link among the directories
  // fails with ELOOP, as does a final one unless `flags` hold O_PATH and
  // O_NOFOLLOW.
  HostResult<qv_base::UniqueFd> open_beneath(int dir, const std::filesystem::path& path, int flags);
  HostResult<struct ::stat> lstat(const std::filesystem::path& path);
  HostResult<struct ::stat> stat(const std::filesystem::path& path);
  HostResult<qv_base::UniqueFd> open(const std::filesystem::path& path, int flags,
                                     ::mode_t mode = 0);
  HostResult<void> mkdir(const std::filesystem::path& path, ::mode_t mode);
  // Creates `path` and each missing ancestor with `mode` (less the umask);
  // directories already there are kept as they are. Another kind of file in
  // the way fails with ENOTDIR.
  HostResult<void> create_directories(const std::filesystem::path& path, ::mode_t mode);
  HostResult<void> unlink(const std::filesystem::path& path);
  HostResult<void> rmdir(const std::filesystem::path& path);
  HostResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Swaps two existing names in one step (renameat2 with RENAME_EXCHANGE,
  // Linux's counterpart of renamex_np with RENAME_SWAP). A file system that
  // cannot swap fails with EINVAL.
  HostResult<void> atomic_exchange(const std::filesystem::path& a, const std::filesystem::path& b);
  // Flushes a file or directory to stable storage (fsync, standing in for
  // fcntl F_FULLFSYNC).
  HostResult<void> full_fsync(int fd);
  // Writes all of `bytes`, one `write` of at most INT_MAX bytes after
  // another; a write that takes nothing fails with EIO.
  HostResult<void> write_all(int fd, std::string_view bytes);
  // Sends all of `bytes` on a connected socket, one send with MSG_NOSIGNAL
  // after another, so a peer that went away fails with EPIPE instead of
  // raising SIGPIPE; a send that takes nothing fails with EIO.
  HostResult<void> send_all(int fd, std::string_view bytes);
  // Reads from the current offset to the end.
  HostResult<std::string> read_all(int fd);
  // Whether `fd` is readable now (poll for POLLIN, without waiting).
  HostResult<bool> readable_now(int fd);
};

// The calls as the host makes them.
class PosixHostCalls final : public HostCalls {
 public:
  HostResult<struct ::stat> fstat(int fd) override;
  HostResult<struct ::stat> fstatat(int dir, const std::filesystem::path& path, int flags) override;
  HostResult<struct ::statx> statx(int dir, const std::filesystem::path& path, int flags,
                                   unsigned mask) override;
  HostResult<qv_base::UniqueFd> openat(int dir, const std::filesystem::path& path, int flags,
                                       ::mode_t mode) override;
  HostResult<qv_base::UniqueFd> openat2(int dir, const std::filesystem::path& path, int flags,
                                        std::uint64_t resolve) override;
  HostResult<std::size_t> read(int fd, std::span<char> buffer) override;
  HostResult<std::size_t> write(int fd, std::string_view bytes) override;
  HostResult<void> mkdirat(int dir, const std::filesystem::path& path, ::mode_t mode) override;
  HostResult<void> fchmod(int fd, ::mode_t mode) override;
  HostResult<void> fchmodat(int dir, const std::filesystem::path& path, ::mode_t mode,
                            int flags) override;
  HostResult<void> fchown(int fd, ::uid_t uid, ::gid_t gid) override;
  HostResult<void> fchownat(int dir, const std::filesystem::path& path, ::uid_t uid, ::gid_t gid,
                            int flags) override;
  HostResult<void> unlinkat(int dir, const std::filesystem::path& path, int flags) override;
  HostResult<void> renameat2(int from_dir, const std::filesystem::path& from, int to_dir,
                             const std::filesystem::path& to, unsigned flags) override;
  HostResult<void> linkat(int from_dir, const std::filesystem::path& from, int to_dir,
                          const std::filesystem::path& to, int flags) override;
  HostResult<void> symlinkat(std::string_view target, int dir,
                             const std::filesystem::path& path) override;
  HostResult<std::string> readlinkat(int dir, const std::filesystem::path& path) override;
  HostResult<std::filesystem::path> realpath(const std::filesystem::path& path) override;
  HostResult<void> ficlone(int destination, int source) override;
  HostResult<std::vector<HostDirEntry>> getdents(int dir) override;
  HostResult<std::string> getxattr(const std::filesystem::path& path,
                                   std::string_view name) override;
  HostResult<void> setxattr(const std::filesystem::path& path, std::string_view name,
                            std::string_view value) override;
  HostResult<std::vector<std::string>> listxattr(const std::filesystem::path& path) override;
  HostResult<::pid_t> getpid() override;
  HostResult<::pid_t> gettid() override;
  HostResult<::uid_t> geteuid() override;
  HostResult<void> kill(::pid_t pid, int signal) override;
  HostResult<::gid_t> getegid() override;
  HostResult<std::size_t> pread(int fd, std::span<char> buffer, std::uint64_t offset) override;
  HostResult<std::size_t> pwrite(int fd, std::string_view bytes, std::uint64_t offset) override;
  HostResult<void> ftruncate(int fd, std::uint64_t length) override;
  HostResult<void> fsync(int fd) override;
  HostResult<void> fallocate(int fd, int mode, std::uint64_t offset, std::uint64_t length) override;
  HostResult<std::size_t> copy_file_range(int source, std::uint64_t source_offset, int destination,
                                          std::uint64_t destination_offset,
                                          std::size_t length) override;
  HostResult<MemoryMap> mmap(int fd, std::size_t length) override;
  HostResult<MemoryMap> map_anonymous(std::size_t length) override;
  HostResult<void> msync(const MemoryMap& map) override;
  HostResult<void> syncfs(int fd) override;
  HostResult<void> sync() override;
  HostResult<qv_base::UniqueFd> accept4(int listener, int flags) override;
  HostResult<qv_base::UniqueFd> dup(int fd) override;
  HostResult<qv_base::UniqueFd> pidfd_open(::pid_t pid, unsigned flags) override;
  HostResult<void> faccessat(int dir, const std::filesystem::path& path, int mode,
                             int flags) override;
  HostResult<bool> isatty(int fd) override;
  HostResult<PipeEnds> pipe2(int flags) override;
  HostResult<void> set_close_on_exec(int fd, bool close_on_exec) override;
  HostResult<std::size_t> poll(std::span<::pollfd> watched, int timeout_ms) override;
  HostResult<qv_base::UniqueFd> socket(int domain, int type, int protocol) override;
  HostResult<void> connect(int fd, const ::sockaddr_un& address, ::socklen_t length) override;
  HostResult<int> socket_error(int fd) override;
  HostResult<void> setsockopt(int fd, int level, int option,
                              std::span<const std::byte> value) override;
  HostResult<std::size_t> send(int fd, std::string_view bytes, int flags) override;
  HostResult<::pid_t> posix_spawn(const std::string& program, const SpawnRequest& request) override;
  HostResult<::pid_t> posix_spawnp(const std::string& program,
                                   const SpawnRequest& request) override;
  HostResult<void> umount2(const std::filesystem::path& target, int flags) override;
  HostResult<std::uint64_t> btrfs_subvolume_id(int fd) override;
  HostResult<std::uint64_t> btrfs_subvolume_flags(int fd) override;
  HostResult<void> set_btrfs_subvolume_flags(int fd, std::uint64_t flags) override;
  HostResult<std::vector<BtrfsChildSubvolume>> btrfs_child_subvolumes(int fd) override;
  HostResult<BtrfsSubvolumeLink> btrfs_subvolume_link(int fd,
                                                      const BtrfsChildSubvolume& child) override;
  HostResult<void> btrfs_destroy_subvolume(int dir, const std::filesystem::path& name) override;
  HostResult<::rlimit> getrlimit(int resource) override;
  HostResult<void> setrlimit(int resource, const ::rlimit& limit) override;
};

// The process-wide host door; it keeps no state of its own.
[[nodiscard]] const std::shared_ptr<HostCalls>& posix_host_calls();

}  // namespace qv_platform
