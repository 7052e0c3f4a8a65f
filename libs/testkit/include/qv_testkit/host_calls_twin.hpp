#pragma once
// A host door for tests: every call goes to the real host (or another door),
// except the one a test singles out, which fails with a chosen error or
// waits until the test lets it go. A held call makes a race deterministic:
// one side stops exactly between two of its steps while the test runs the
// other side.
//
//   auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
//   std::jthread worker;  // declared first, so it joins after the hold lets go
//   auto hold = twin->hold_next(HostCall::Fchmodat, "dir");
//   worker = std::jthread([&] { engine.set_mode(...); });
//   ASSERT_TRUE(hold.wait_until_reached());
//   ...                                        // the other side of the race
//   hold.release();

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv_platform/host_calls.hpp"

namespace qv_testkit {

// Where a held call waits: before the host makes it, or after, result in hand.
enum class HoldPoint : std::uint8_t { Before, After };

// The state one held call and the test share.
class CallGate {
 public:
  void arrive();
  void wait_for_release();
  [[nodiscard]] bool wait_until_reached(std::chrono::seconds bound);
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

// The test's end of a hold; releasing it (or dropping it) lets the call go on.
class Hold {
 public:
  explicit Hold(std::shared_ptr<CallGate> gate) : gate_(std::move(gate)) {}
  Hold(Hold&&) noexcept = default;
  Hold& operator=(Hold&&) noexcept = default;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { release(); }

  // Waits until a matching call reached the hold; false when none did
  // within `bound` (the test then fails instead of hanging).
  [[nodiscard]] bool wait_until_reached(std::chrono::seconds bound = std::chrono::seconds(30));
  void release();

 private:
  std::shared_ptr<CallGate> gate_;
};

class HostCallsTwin final : public qv_platform::HostCalls {
 public:
  explicit HostCallsTwin(
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());
  ~HostCallsTwin() override;

  // The next `call` whose path contains `path_part` fails with errno `code`
  // without reaching the host.
  void fail_next(qv_platform::HostCall call, int code, std::string path_part = {});
  // The next `call` whose path contains `path_part` waits at `point` until
  // the returned hold is released.
  [[nodiscard]] Hold hold_next(qv_platform::HostCall call, std::string path_part = {},
                               HoldPoint point = HoldPoint::Before);
  // The next `call` whose path contains `path_part` runs `action` first, in
  // the calling process: a race the other side wins exactly there, where the
  // caller cannot be held from the test (a forked daemon).
  void act_before_next(qv_platform::HostCall call, std::string path_part,
                       std::function<void()> action);
  // From now on every exchange (renameat2 with RENAME_EXCHANGE) fails with
  // EINVAL, as on a file system that cannot swap two names.
  void make_exchange_unsupported() { exchange_unsupported_ = true; }
  // How many calls of `call` reached the twin so far, failed ones included.
  [[nodiscard]] std::size_t count(qv_platform::HostCall call) const;

  qv_platform::HostResult<struct ::stat> fstat(int fd) override;
  qv_platform::HostResult<struct ::stat> fstatat(int dir, const std::filesystem::path& path,
                                                 int flags) override;
  qv_platform::HostResult<struct ::statx> statx(int dir, const std::filesystem::path& path,
                                                int flags, unsigned mask) override;
  qv_platform::HostResult<qv_base::UniqueFd> openat(int dir, const std::filesystem::path& path,
                                                    int flags, ::mode_t mode) override;
  qv_platform::HostResult<qv_base::UniqueFd> openat2(int dir, const std::filesystem::path& path,
                                                     int flags, std::uint64_t resolve) override;
  qv_platform::HostResult<std::size_t> read(int fd, std::span<char> buffer) override;
  qv_platform::HostResult<std::size_t> write(int fd, std::string_view bytes) override;
  qv_platform::HostResult<void> mkdirat(int dir, const std::filesystem::path& path,
                                        ::mode_t mode) override;
  qv_platform::HostResult<void> fchmod(int fd, ::mode_t mode) override;
  qv_platform::HostResult<void> fchmodat(int dir, const std::filesystem::path& path, ::mode_t mode,
                                         int flags) override;
  qv_platform::HostResult<void> fchown(int fd, ::uid_t uid, ::gid_t gid) override;
  qv_platform::HostResult<void> fchownat(int dir, const std::filesystem::path& path, ::uid_t uid,
                                         ::gid_t gid, int flags) override;
  qv_platform::HostResult<void> unlinkat(int dir, const std::filesystem::path& path,
                                         int flags) override;
  qv_platform::HostResult<void> renameat2(int from_dir, const std::filesystem::path& from,
                                          int to_dir, const std::filesystem::path& to,
                                          unsigned flags) override;
  qv_platform::HostResult<void> linkat(int from_dir, const std::filesystem::path& from, int to_dir,
                                       const std::filesystem::path& to, int flags) override;
  qv_platform::HostResult<void> symlinkat(std::string_view target, int dir,
                                          const std::filesystem::path& path) override;
  qv_platform::HostResult<std::string> readlinkat(int dir,
                                                  const std::filesystem::path& path) override;
  qv_platform::HostResult<std::filesystem::path> realpath(
      const std::filesystem::path& path) override;
  qv_platform::HostResult<void> ficlone(int destination, int source) override;
  qv_platform::HostResult<std::vector<qv_platform::HostDirEntry>> getdents(int dir) override;
  qv_platform::HostResult<std::string> getxattr(const std::filesystem::path& path,
                                                std::string_view name) override;
  qv_platform::HostResult<void> setxattr(const std::filesystem::path& path, std::string_view name,
                                         std::string_view value) override;
  qv_platform::HostResult<std::vector<std::string>> listxattr(
      const std::filesystem::path& path) override;
  qv_platform::HostResult<::pid_t> getpid() override;
  qv_platform::HostResult<::pid_t> gettid() override;
  qv_platform::HostResult<::uid_t> geteuid() override;
  qv_platform::HostResult<void> kill(::pid_t pid, int signal) override;
  qv_platform::HostResult<::gid_t> getegid() override;
  qv_platform::HostResult<std::size_t> pread(int fd, std::span<char> buffer,
                                             std::uint64_t offset) override;
  qv_platform::HostResult<std::size_t> pwrite(int fd, std::string_view bytes,
                                              std::uint64_t offset) override;
  qv_platform::HostResult<void> ftruncate(int fd, std::uint64_t length) override;
  qv_platform::HostResult<void> fsync(int fd) override;
  qv_platform::HostResult<qv_base::UniqueFd> dup(int fd) override;
  qv_platform::HostResult<qv_base::UniqueFd> pidfd_open(::pid_t pid, unsigned flags) override;
  qv_platform::HostResult<void> fallocate(int fd, int mode, std::uint64_t offset,
                                          std::uint64_t length) override;
  qv_platform::HostResult<std::size_t> copy_file_range(int source, std::uint64_t source_offset,
                                                       int destination,
                                                       std::uint64_t destination_offset,
                                                       std::size_t length) override;
  qv_platform::HostResult<qv_platform::MemoryMap> mmap(int fd, std::size_t length) override;
  qv_platform::HostResult<qv_platform::MemoryMap> map_anonymous(std::size_t length) override;
  qv_platform::HostResult<void> msync(const qv_platform::MemoryMap& map) override;
  qv_platform::HostResult<void> syncfs(int fd) override;
  qv_platform::HostResult<void> sync() override;
  qv_platform::HostResult<qv_base::UniqueFd> accept4(int listener, int flags) override;
  qv_platform::HostResult<void> faccessat(int dir, const std::filesystem::path& path, int mode,
                                          int flags) override;
  qv_platform::HostResult<bool> isatty(int fd) override;
  qv_platform::HostResult<qv_platform::PipeEnds> pipe2(int flags) override;
  qv_platform::HostResult<void> set_close_on_exec(int fd, bool close_on_exec) override;
  qv_platform::HostResult<std::size_t> poll(std::span<::pollfd> watched, int timeout_ms) override;
  qv_platform::HostResult<qv_base::UniqueFd> socket(int domain, int type, int protocol) override;
  qv_platform::HostResult<void> connect(int fd, const ::sockaddr_un& address,
                                        ::socklen_t length) override;
  qv_platform::HostResult<int> socket_error(int fd) override;
  qv_platform::HostResult<void> setsockopt(int fd, int level, int option,
                                           std::span<const std::byte> value) override;
  qv_platform::HostResult<std::size_t> send(int fd, std::string_view bytes, int flags) override;
  qv_platform::HostResult<::pid_t> posix_spawn(const std::string& program,
                                               const qv_platform::SpawnRequest& request) override;
  qv_platform::HostResult<::pid_t> posix_spawnp(const std::string& program,
                                                const qv_platform::SpawnRequest& request) override;
  qv_platform::HostResult<void> umount2(const std::filesystem::path& target, int flags) override;
  qv_platform::HostResult<std::uint64_t> btrfs_subvolume_id(int fd) override;
  qv_platform::HostResult<std::uint64_t> btrfs_subvolume_flags(int fd) override;
  qv_platform::HostResult<void> set_btrfs_subvolume_flags(int fd, std::uint64_t flags) override;
  qv_platform::HostResult<std::vector<qv_platform::BtrfsChildSubvolume>> btrfs_child_subvolumes(
      int fd) override;
  qv_platform::HostResult<qv_platform::BtrfsSubvolumeLink> btrfs_subvolume_link(
      int fd, const qv_platform::BtrfsChildSubvolume& child) override;
  qv_platform::HostResult<void> btrfs_destroy_subvolume(int dir,
                                                        const std::filesystem::path& name) override;
  qv_platform::HostResult<::rlimit> getrlimit(int resource) override;
  qv_platform::HostResult<void> setrlimit(int resource, const ::rlimit& limit) override;

 private:
  struct Rule {
    qv_platform::HostCall call;
    std::string path_part;
    int fail_code = 0;               // a failing rule
    std::shared_ptr<CallGate> gate;  // a holding rule
    HoldPoint point = HoldPoint::Before;
    std::function<void()> action;  // an acting rule
  };

  // Counts the call and takes the first rule that matches it, if any.
  std::optional<Rule> take_rule(qv_platform::HostCall call, const std::filesystem::path& path);
  // Runs `body` (the call on the host) under the rule the call meets.
  template <class Body>
  auto through(qv_platform::HostCall call, const std::filesystem::path& path, Body&& body)
      -> decltype(body());

  std::shared_ptr<qv_platform::HostCalls> host_;
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<std::size_t> counts_;
  std::atomic<bool> exchange_unsupported_ = false;
};

}  // namespace qv_testkit
