/*
 * Puts a layer in front of a HostCalls object so that a test can fail chosen system calls, pause
 * them, or run code just before them. The test queues one-shot rules; the forwarding methods hand
 * their call to through, which counts it, takes the first matching rule and then carries that rule
 * out or lets the real host answer. A pause is a CallGate shared by the rule and the Hold given to
 * the test: the calling thread arrives and waits, while the test waits for the arrival and later
 * releases it. One mutex guards the rule queue and the counts, and it is not held while a call is
 * paused, acting or inside the host.
 */
#include "qv_testkit/host_calls_twin.hpp"

#include <cstring>

namespace qv_testkit {

using qv_platform::HostCall;
using qv_platform::HostError;
using qv_platform::HostResult;
namespace fs = std::filesystem;

// ---- Gates ------------------------------------------------------------------------------

void CallGate::arrive() {
  std::unique_lock lock(mutex_);
  // The flag stays set, so a test that asks after the call has arrived gets its answer at once.
  reached_ = true;
  // The test waits for reached_ and the call for released_ on this one condition variable, so
  // notifying a single waiter could wake one whose flag has not changed.
  changed_.notify_all();
}

// Blocks without a time limit until release() has run. The predicate is checked before sleeping,
// so a release that came first lets the call straight through, and a spurious wake-up goes back to
// sleep.
void CallGate::wait_for_release() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return released_; });
}

// True once the call has arrived, even if that was before the question; false when the bound
// passes first. The call stays parked either way, since this does not release it.
bool CallGate::wait_until_reached(std::chrono::seconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return reached_; });
}

// One-way: the waits do not set released_ back, so later waits on this gate pass at once and a
// second release changes nothing.
void CallGate::release() {
  std::unique_lock lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

// A Hold without a gate answers false at once instead of waiting out the bound.
bool Hold::wait_until_reached(std::chrono::seconds bound) {
  return gate_ && gate_->wait_until_reached(bound);
}

// May come before the call arrives, since the gate remembers it. For a Hold without a gate nothing
// happens.
void Hold::release() {
  if (gate_)
    gate_->release();
}

// ---- The twin ------------------------------------------------------------------------------

HostCallsTwin::HostCallsTwin(std::shared_ptr<qv_platform::HostCalls> host)
    : host_(std::move(host)), counts_(qv_platform::kHostCallCount, 0) {}

HostCallsTwin::~HostCallsTwin() {
  // A hold the test never met must not keep a call waiting for ever.
  std::lock_guard lock(mutex_);
  // take_rule removes a rule as soon as a call meets it, so this loop reaches the unmet holds; a
  // call already parked at its gate is freed through its Hold.
  for (const Rule& rule : rules_) {
    if (rule.gate)
      rule.gate->release();
  }
}

// Queues a failure: the next matching call returns code as its error and does not reach the host.
// The null gate together with the empty action is what through recognises as a failure; the hold
// point has no effect here.
void HostCallsTwin::fail_next(HostCall call, int code, std::string path_part) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{call, std::move(path_part), code, nullptr, HoldPoint::Before, {}});
}

// Queues a pause, either ahead of the host call or after the host has answered but before the
// caller gets the result. The 0 is not reported as an error, because a rule with a gate does not
// enter the failure branch of through.
Hold HostCallsTwin::hold_next(HostCall call, std::string path_part, HoldPoint point) {
  // The rule and the Hold share ownership, so the gate outlives the rule's removal from the queue,
  // whichever of the two goes first.
  auto gate = std::make_shared<CallGate>();
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{call, std::move(path_part), 0, gate, point, {}});
  return Hold(std::move(gate));
}

// Queues an action that runs on the calling thread just before the real call, for instance to
// replace a file between a check and its use. Once it returns, the call goes on to the host; if it
// throws, the host is not reached.
void HostCallsTwin::act_before_next(HostCall call, std::string path_part,
                                    std::function<void()> action) {
  std::lock_guard lock(mutex_);
  rules_.push_back(
      Rule{call, std::move(path_part), 0, nullptr, HoldPoint::Before, std::move(action)});
}

// Includes calls that a rule made fail and calls still parked at a gate, since take_rule counts
// before anything else happens to them.
std::size_t HostCallsTwin::count(HostCall call) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<std::size_t>(call)];
}

// Counts the call, then removes and returns the first queued rule that fits it, or nothing. With
// Openat rules for "b" and then "", opening "/a" skips the first and takes the second; opening
// "/b" afterwards takes the first.
std::optional<HostCallsTwin::Rule> HostCallsTwin::take_rule(HostCall call, const fs::path& path) {
  std::lock_guard lock(mutex_);
  // counts_ has kHostCallCount slots, so the enumerators must stay below that number.
  ++counts_[static_cast<std::size_t>(call)];
  const std::string text = path.string();
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    // A substring search, not a comparison of path components: "log" fits both "/var/log/x" and
    // "catalog". An empty path_part fits any path, and nothing else fits a call made with an empty
    // one.
    if (rule->call == call && text.find(rule->path_part) != std::string::npos) {
      // Moved out before erase destroys the element. Erasing also invalidates the iterator, so the
      // loop must not go on after it.
      Rule taken = std::move(*rule);
      rules_.erase(rule);
      return taken;
    }
  }
  return std::nullopt;
}

// Runs body, the real call, under at most one rule. The return type is that of body, so a scripted
// HostError comes back in the same HostResult the caller would get from the host.
template <class Body>
auto HostCallsTwin::through(HostCall call, const fs::path& path, Body&& body) -> decltype(body()) {
  // The lock is gone once take_rule returns. An action may therefore call back into this object,
  // and a parked call does not stop other calls or the queuing of new rules.
  const std::optional<Rule> rule = take_rule(call, path);
  // The order tells the rule kinds apart: an action runs and falls through to the host; neither
  // action nor gate means a failure; a gate is left for the waits below.
  if (rule && rule->action)
    rule->action();
  else if (rule && !rule->gate)
    return std::unexpected(HostError{call, path.string(), rule->fail_code});
  const auto wait_at = [&](HoldPoint point) {
    if (rule && rule->gate && rule->point == point) {
      // Arriving comes first: a test that releases after seeing the arrival would otherwise wait
      // for a call that is itself waiting.
      rule->gate->arrive();
      rule->gate->wait_for_release();
    }
  };
  wait_at(HoldPoint::Before);
  // Kept across the second wait: during an After hold the host has already answered, but the
  // caller has not seen the outcome.
  auto result = body();
  wait_at(HoldPoint::After);
  return result;
}

// There is no path to go with a bare descriptor, so an empty one is passed and a rule with a
// non-empty path_part does not match.
HostResult<struct ::stat> HostCallsTwin::fstat(int fd) {
  return through(HostCall::Fstat, {}, [&] { return host_->fstat(fd); });
}

// The path is matched as the caller gave it; for a relative path, the directory behind dir plays
// no part.
HostResult<struct ::stat> HostCallsTwin::fstatat(int dir, const fs::path& path, int flags) {
  return through(HostCall::Fstatat, path, [&] { return host_->fstatat(dir, path, flags); });
}

HostResult<struct ::statx> HostCallsTwin::statx(int dir, const fs::path& path, int flags,
                                                unsigned mask) {
  return through(HostCall::Statx, path, [&] { return host_->statx(dir, path, flags, mask); });
}

// During an After hold a newly opened descriptor already exists and belongs to the pending result.
HostResult<qv_base::UniqueFd> HostCallsTwin::openat(int dir, const fs::path& path, int flags,
                                                    ::mode_t mode) {
  return through(HostCall::Openat, path, [&] { return host_->openat(dir, path, flags, mode); });
}

// Has its own HostCall value, so a rule or count for Openat does not cover it.
HostResult<qv_base::UniqueFd> HostCallsTwin::openat2(int dir, const fs::path& path, int flags,
                                                     std::uint64_t resolve) {
  return through(HostCall::Openat2, path,
                 [&] { return host_->openat2(dir, path, flags, resolve); });
}

// A scripted failure leaves buffer untouched, because the host is not called.
HostResult<std::size_t> HostCallsTwin::read(int fd, std::span<char> buffer) {
  return through(HostCall::Read, {}, [&] { return host_->read(fd, buffer); });
}

HostResult<std::size_t> HostCallsTwin::write(int fd, std::string_view bytes) {
  return through(HostCall::Write, {}, [&] { return host_->write(fd, bytes); });
}

HostResult<void> HostCallsTwin::mkdirat(int dir, const fs::path& path, ::mode_t mode) {
  return through(HostCall::Mkdirat, path, [&] { return host_->mkdirat(dir, path, mode); });
}

HostResult<void> HostCallsTwin::fchmod(int fd, ::mode_t mode) {
  return through(HostCall::Fchmod, {}, [&] { return host_->fchmod(fd, mode); });
}

HostResult<void> HostCallsTwin::fchmodat(int dir, const fs::path& path, ::mode_t mode, int flags) {
  return through(HostCall::Fchmodat, path, [&] { return host_->fchmodat(dir, path, mode, flags); });
}

HostResult<void> HostCallsTwin::fchown(int fd, ::uid_t uid, ::gid_t gid) {
  return through(HostCall::Fchown, {}, [&] { return host_->fchown(fd, uid, gid); });
}

HostResult<void> HostCallsTwin::fchownat(int dir, const fs::path& path, ::uid_t uid, ::gid_t gid,
                                         int flags) {
  return through(HostCall::Fchownat, path,
                 [&] { return host_->fchownat(dir, path, uid, gid, flags); });
}

HostResult<void> HostCallsTwin::unlinkat(int dir, const fs::path& path, int flags) {
  return through(HostCall::Unlinkat, path, [&] { return host_->unlinkat(dir, path, flags); });
}

HostResult<void> HostCallsTwin::renameat2(int from_dir, const fs::path& from, int to_dir,
                                          const fs::path& to, unsigned flags) {
  // Imitates a file system that cannot exchange two names. This answer comes before through, so
  // such a call is not counted and uses up no rule.
  if ((flags & RENAME_EXCHANGE) != 0 && exchange_unsupported_)
    return std::unexpected(HostError{HostCall::Renameat2, from.string(), EINVAL});
  // Matched by the old name; a rule that names the destination does not fit.
  return through(HostCall::Renameat2, from,
                 [&] { return host_->renameat2(from_dir, from, to_dir, to, flags); });
}

// Matched by the new name, unlike renameat2, which goes by the source.
HostResult<void> HostCallsTwin::linkat(int from_dir, const fs::path& from, int to_dir,
                                       const fs::path& to, int flags) {
  return through(HostCall::Linkat, to,
                 [&] { return host_->linkat(from_dir, from, to_dir, to, flags); });
}

// Matched by where the link is created, not by the text it points to.
HostResult<void> HostCallsTwin::symlinkat(std::string_view target, int dir, const fs::path& path) {
  return through(HostCall::Symlinkat, path, [&] { return host_->symlinkat(target, dir, path); });
}

HostResult<std::string> HostCallsTwin::readlinkat(int dir, const fs::path& path) {
  return through(HostCall::Readlinkat, path, [&] { return host_->readlinkat(dir, path); });
}

// Matched by the path before it is resolved.
HostResult<fs::path> HostCallsTwin::realpath(const fs::path& path) {
  return through(HostCall::Realpath, path, [&] { return host_->realpath(path); });
}

HostResult<void> HostCallsTwin::ficlone(int destination, int source) {
  return through(HostCall::Ficlone, {}, [&] { return host_->ficlone(destination, source); });
}

HostResult<std::vector<qv_platform::HostDirEntry>> HostCallsTwin::getdents(int dir) {
  return through(HostCall::Getdents, {}, [&] { return host_->getdents(dir); });
}

HostResult<std::string> HostCallsTwin::getxattr(const fs::path& path, std::string_view name) {
  return through(HostCall::Getxattr, path, [&] { return host_->getxattr(path, name); });
}

HostResult<void> HostCallsTwin::setxattr(const fs::path& path, std::string_view name,
                                         std::string_view value) {
  return through(HostCall::Setxattr, path, [&] { return host_->setxattr(path, name, value); });
}

HostResult<std::vector<std::string>> HostCallsTwin::listxattr(const fs::path& path) {
  return through(HostCall::Listxattr, path, [&] { return host_->listxattr(path); });
}

HostResult<::pid_t> HostCallsTwin::getpid() {
  return through(HostCall::Getpid, {}, [&] { return host_->getpid(); });
}

HostResult<::pid_t> HostCallsTwin::gettid() {
  return through(HostCall::Gettid, {}, [&] { return host_->gettid(); });
}

HostResult<::uid_t> HostCallsTwin::geteuid() {
  return through(HostCall::Geteuid, {}, [&] { return host_->geteuid(); });
}

// The pid in decimal stands in for the path, so a rule can pick one process. The search is still
// by substring: "42" also fits pid 4213.
qv_platform::HostResult<void> HostCallsTwin::kill(::pid_t pid, int signal) {
  return through(HostCall::Kill, std::to_string(pid), [&] { return host_->kill(pid, signal); });
}

HostResult<::gid_t> HostCallsTwin::getegid() {
  return through(HostCall::Getegid, {}, [&] { return host_->getegid(); });
}

HostResult<std::size_t> HostCallsTwin::pread(int fd, std::span<char> buffer, std::uint64_t offset) {
  return through(HostCall::Pread, {}, [&] { return host_->pread(fd, buffer, offset); });
}

HostResult<std::size_t> HostCallsTwin::pwrite(int fd, std::string_view bytes,
                                              std::uint64_t offset) {
  return through(HostCall::Pwrite, {}, [&] { return host_->pwrite(fd, bytes, offset); });
}

HostResult<void> HostCallsTwin::ftruncate(int fd, std::uint64_t length) {
  return through(HostCall::Ftruncate, {}, [&] { return host_->ftruncate(fd, length); });
}

HostResult<qv_base::UniqueFd> HostCallsTwin::dup(int fd) {
  return through(HostCall::Dup, {}, [&] { return host_->dup(fd); });
}

// Unlike kill, the pid is not offered for matching, so a rule needs an empty path_part here.
HostResult<qv_base::UniqueFd> HostCallsTwin::pidfd_open(::pid_t pid, unsigned flags) {
  return through(HostCall::PidfdOpen, {}, [&] { return host_->pidfd_open(pid, flags); });
}

HostResult<void> HostCallsTwin::fsync(int fd) {
  return through(HostCall::Fsync, {}, [&] { return host_->fsync(fd); });
}

HostResult<void> HostCallsTwin::fallocate(int fd, int mode, std::uint64_t offset,
                                          std::uint64_t length) {
  return through(HostCall::Fallocate, {},
                 [&] { return host_->fallocate(fd, mode, offset, length); });
}

HostResult<std::size_t> HostCallsTwin::copy_file_range(int source, std::uint64_t source_offset,
                                                       int destination,
                                                       std::uint64_t destination_offset,
                                                       std::size_t length) {
  return through(HostCall::CopyFileRange, {}, [&] {
    return host_->copy_file_range(source, source_offset, destination, destination_offset, length);
  });
}

HostResult<qv_platform::MemoryMap> HostCallsTwin::mmap(int fd, std::size_t length) {
  return through(HostCall::Mmap, {}, [&] { return host_->mmap(fd, length); });
}

// Shares HostCall::Mmap with mmap: the two are counted together, and a rule queued for Mmap is
// taken by whichever comes first.
HostResult<qv_platform::MemoryMap> HostCallsTwin::map_anonymous(std::size_t length) {
  return through(HostCall::Mmap, {}, [&] { return host_->map_anonymous(length); });
}

HostResult<void> HostCallsTwin::msync(const qv_platform::MemoryMap& map) {
  return through(HostCall::Msync, {}, [&] { return host_->msync(map); });
}

HostResult<void> HostCallsTwin::syncfs(int fd) {
  return through(HostCall::Syncfs, {}, [&] { return host_->syncfs(fd); });
}

HostResult<void> HostCallsTwin::sync() {
  return through(HostCall::Sync, {}, [&] { return host_->sync(); });
}

HostResult<qv_base::UniqueFd> HostCallsTwin::accept4(int listener, int flags) {
  return through(HostCall::Accept4, {}, [&] { return host_->accept4(listener, flags); });
}

HostResult<void> HostCallsTwin::faccessat(int dir, const std::filesystem::path& path, int mode,
                                          int flags) {
  return through(HostCall::Faccessat, path,
                 [&] { return host_->faccessat(dir, path, mode, flags); });
}

HostResult<bool> HostCallsTwin::isatty(int fd) {
  return through(HostCall::Isatty, {}, [&] { return host_->isatty(fd); });
}

HostResult<qv_platform::PipeEnds> HostCallsTwin::pipe2(int flags) {
  return through(HostCall::Pipe2, {}, [&] { return host_->pipe2(flags); });
}

HostResult<void> HostCallsTwin::set_close_on_exec(int fd, bool close_on_exec) {
  return through(HostCall::SetCloseOnExec, {},
                 [&] { return host_->set_close_on_exec(fd, close_on_exec); });
}

// The host's timeout starts after a Before hold ends, so time spent at the gate is not part of
// timeout_ms.
HostResult<std::size_t> HostCallsTwin::poll(std::span<::pollfd> watched, int timeout_ms) {
  return through(HostCall::Poll, {}, [&] { return host_->poll(watched, timeout_ms); });
}

HostResult<qv_base::UniqueFd> HostCallsTwin::socket(int domain, int type, int protocol) {
  return through(HostCall::Socket, {}, [&] { return host_->socket(domain, type, protocol); });
}

HostResult<void> HostCallsTwin::connect(int fd, const ::sockaddr_un& address, ::socklen_t length) {
  // sun_path need not end in a null byte, so the length is bounded by the array. A name that
  // begins with a null byte gives empty text.
  const std::string path(address.sun_path, ::strnlen(address.sun_path, sizeof address.sun_path));
  return through(HostCall::Connect, path, [&] { return host_->connect(fd, address, length); });
}

HostResult<int> HostCallsTwin::socket_error(int fd) {
  return through(HostCall::SocketError, {}, [&] { return host_->socket_error(fd); });
}

HostResult<void> HostCallsTwin::setsockopt(int fd, int level, int option,
                                           std::span<const std::byte> value) {
  return through(HostCall::Setsockopt, {},
                 [&] { return host_->setsockopt(fd, level, option, value); });
}

HostResult<std::size_t> HostCallsTwin::send(int fd, std::string_view bytes, int flags) {
  return through(HostCall::Send, {}, [&] { return host_->send(fd, bytes, flags); });
}

HostResult<::pid_t> HostCallsTwin::posix_spawn(const std::string& program,
                                               const qv_platform::SpawnRequest& request) {
  return through(HostCall::PosixSpawn, program,
                 [&] { return host_->posix_spawn(program, request); });
}

// Matched by the program name as given, before a search of PATH.
HostResult<::pid_t> HostCallsTwin::posix_spawnp(const std::string& program,
                                                const qv_platform::SpawnRequest& request) {
  return through(HostCall::PosixSpawnp, program,
                 [&] { return host_->posix_spawnp(program, request); });
}

HostResult<void> HostCallsTwin::umount2(const fs::path& target, int flags) {
  return through(HostCall::Umount2, target, [&] { return host_->umount2(target, flags); });
}

HostResult<std::uint64_t> HostCallsTwin::btrfs_subvolume_id(int fd) {
  return through(HostCall::BtrfsInoLookup, {}, [&] { return host_->btrfs_subvolume_id(fd); });
}

HostResult<std::uint64_t> HostCallsTwin::btrfs_subvolume_flags(int fd) {
  return through(HostCall::BtrfsSubvolGetflags, {},
                 [&] { return host_->btrfs_subvolume_flags(fd); });
}

HostResult<void> HostCallsTwin::set_btrfs_subvolume_flags(int fd, std::uint64_t flags) {
  return through(HostCall::BtrfsSubvolSetflags, {},
                 [&] { return host_->set_btrfs_subvolume_flags(fd, flags); });
}

// One call here adds one to the count, whatever the host does to gather the list.
HostResult<std::vector<qv_platform::BtrfsChildSubvolume>> HostCallsTwin::btrfs_child_subvolumes(
    int fd) {
  return through(HostCall::BtrfsGetSubvolRootref, {},
                 [&] { return host_->btrfs_child_subvolumes(fd); });
}

HostResult<qv_platform::BtrfsSubvolumeLink> HostCallsTwin::btrfs_subvolume_link(
    int fd, const qv_platform::BtrfsChildSubvolume& child) {
  return through(HostCall::BtrfsInoLookupUser, {},
                 [&] { return host_->btrfs_subvolume_link(fd, child); });
}

HostResult<void> HostCallsTwin::btrfs_destroy_subvolume(int dir, const fs::path& name) {
  return through(HostCall::BtrfsSnapDestroy, name,
                 [&] { return host_->btrfs_destroy_subvolume(dir, name); });
}

// The resource number in decimal is the text to match. As a substring, "1" also fits resource 10.
HostResult<::rlimit> HostCallsTwin::getrlimit(int resource) {
  return through(HostCall::Getrlimit, std::to_string(resource),
                 [&] { return host_->getrlimit(resource); });
}

HostResult<void> HostCallsTwin::setrlimit(int resource, const ::rlimit& limit) {
  return through(HostCall::Setrlimit, std::to_string(resource),
                 [&] { return host_->setrlimit(resource, limit); });
}

}  // namespace qv_testkit
