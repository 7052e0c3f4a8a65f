/*
 * Creates, updates and removes the files of one interpose session. The work goes through directory
 * descriptors held open and names relative to them, while the full paths serve mainly for
 * messages, so renaming a directory does not redirect a later call. InterposeRuntimePaths::prepare
 * comes first: it makes a new backstore directory, clears a stale socket and writes the repository
 * document. The object it returns then records the pid and status, hands over the socket, and at
 * the end removes the transient files and the backstore, which are separate calls.
 */
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "log_targets.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_fs_snapshots_daemon/tree_removal.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::interpose_manager::platform {
namespace {

namespace fs = std::filesystem;
using qv_base::UniqueFd;
using qv_platform::HostResult;

constexpr std::string_view kRepoName = "repo.json";
constexpr std::string_view kPidName = "quorvelfs-daemon.pid";
constexpr std::string_view kStatusName = "status.json";
constexpr std::string_view kLogName = "quorvelfs-daemon.log";

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// A session file planted by the directory's owner is neither followed nor
// waited on.
constexpr int kSessionFileFlags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

std::unexpected<InterposeError> io_failure(std::string text) {
  return std::unexpected(InterposeError::io(std::move(text)));
}

std::uint64_t epoch_nanoseconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// The error is taken by value, so the caller's copy keeps its own path while the text is built
// with the full one.
std::string with_path(qv_platform::HostError error, const fs::path& shown) {
  error.path = shown.string();
  return error.text();
}

// A session file the daemon may replace: a regular file with no other name,
// so truncating it cannot reach a file that was linked in from elsewhere.
std::expected<UniqueFd, qv_base::ErrorChain> open_session_file(qv_platform::HostCalls& host,
                                                               int dir, std::string_view name,
                                                               const fs::path& shown) {
  // The flags leave out O_TRUNC on purpose of order: an existing file keeps its contents until the
  // checks below have passed, and write_session_file truncates it only then.
  auto file = host.openat(dir, std::string(name), kSessionFileFlags, 0666);
  if (!file)
    return std::unexpected(qv_base::ErrorChain(with_path(file.error(), shown)));
  // Asking the descriptor and not the name means that the file checked is the file written, even
  // if the name is replaced meanwhile.
  const auto info = host.fstat(file->get());
  if (!info)
    return std::unexpected(qv_base::ErrorChain(with_path(info.error(), shown)));
  // A file just created has a link count of 1. A count of 2 or more means another hard link, and 0
  // means the name was removed after the open.
  if (!S_ISREG(info->st_mode) || info->st_nlink != 1) {
    return std::unexpected(qv_base::ErrorChain("refusing to write " + shown.string() +
                                               ": it is not a regular file with a single name"));
  }
  return *std::move(file);
}

}  // namespace

// Pid 412, time 1700 and sequence 3 give backstore-412-1700-3. The sequence keeps two names apart
// when one process asks twice within the same clock reading.
std::string unique_backstore_dir_name(pid_t pid, std::uint64_t epoch_nanoseconds,
                                      std::uint64_t sequence) {
  return "backstore-" + std::to_string(pid) + "-" + std::to_string(epoch_nanoseconds) + "-" +
         std::to_string(sequence);
}

HostResult<void> set_owner_mode(qv_platform::HostCalls& host, int fd,
                                server::RequestedIdentity owner, EntryKind kind) {
  // A daemon that may not change owners still keeps the mode right.
  (void)host.fchown(fd, owner.uid, owner.gid);
  // Only the success of this call matters: if it fails, the mode is left untouched and the error
  // is returned.
  if (auto info = host.fstat(fd); !info)
    return std::unexpected(info.error());
  // Unlike the mode given at creation, this one is not cut down by the umask, so owner and group
  // get exactly these rights and others get none. Directories need the extra execute bits to be
  // entered.
  return host.fchmod(fd, kind == EntryKind::directory ? 0770 : 0660);
}

std::string interpose_status_document(const types::QuorvelFsInterposeStatusData& status) {
  qv_json::Value json = qv_json::Value::object();
  json.push("state", std::string(types::supervisor_state_name(status.state)));
  json.push("socket_path", types::lossy_text(status.socket_path));
  json.push("pid", status.pid);
  json.push("restart_count", std::uint64_t{status.restart_count});
  json.push("log_path", types::lossy_text(status.log_path));
  json.push("runtime_dir", types::lossy_text(status.runtime_dir));
  json.push("repo_root", types::lossy_text(status.repo_root));
  // With no error the key is still written, but with a default value and not an empty string.
  json.push("last_error", status.last_error.empty()
                              ? qv_json::Value()
                              : qv_json::Value(types::lossy_text(status.last_error)));
  return qv_json::to_compact(json);
}

// Members are initialised in the order the class declares them, not in the order listed here.
// backstore_dir must therefore be declared before backstore_name_, which moves the name away; the
// same holds for anything else read from an argument that is later moved.
InterposeRuntimePaths::InterposeRuntimePaths(InterposeRuntimePlaces places,
                                             std::string backstore_name,
                                             server::RequestedIdentity owner,
                                             HeldDirectory backstore_dir_held,
                                             std::shared_ptr<qv_platform::HostCalls> host)
    : runtime_dir(places.shown.runtime_dir),
      socket_path(places.shown.socket_path),
      backstore_dir(places.shown.runtime_dir / backstore_name),
      pid_path(places.shown.runtime_dir / kPidName),
      status_path(places.shown.runtime_dir / kStatusName),
      log_path(places.shown.runtime_dir / kLogName),
      owner_uid(owner.uid),
      owner_gid(owner.gid),
      backstore_name_(std::move(backstore_name)),
      socket_name_(std::move(places.socket_name)),
      held_runtime_dir_(std::move(places.runtime_dir.directory)),
      held_socket_dir_(std::move(places.socket_dir.directory)),
      held_backstore_dir_(std::move(backstore_dir_held)),
      host_(std::move(host)) {}

std::expected<std::shared_ptr<const InterposeRuntimePaths>, InterposeError>
InterposeRuntimePaths::prepare(InterposeRuntimePlaces places, std::string_view repo_root,
                               server::RequestedIdentity owner, std::uint64_t backstore_sequence,
                               std::shared_ptr<qv_platform::HostCalls> host) {
  // This copy is needed because places is moved into the new object below, while later failures
  // still have to name the paths.
  const RuntimeLocations where = places.shown;
  const int runtime_fd = places.runtime_dir.directory.fd.get();
  const pid_t daemon_pid = host->getpid().value_or(0);
  std::string backstore_name =
      unique_backstore_dir_name(daemon_pid, epoch_nanoseconds(), backstore_sequence);
  // mkdirat fails if the name already exists, so a session never takes over an earlier backstore.
  if (auto made = host->mkdirat(runtime_fd, backstore_name, 0777); !made)
    return io_failure(with_path(made.error(), where.runtime_dir / backstore_name));
  auto backstore_held = hold_directory_below(*host, runtime_fd, backstore_name, kDirectoryFlags);
  if (!backstore_held)
    return io_failure(with_path(backstore_held.error(), where.runtime_dir / backstore_name));
  // The number stays valid after the move below, since ownership of the open descriptor passes to
  // the new object without closing it.
  const int backstore_fd = backstore_held->fd.get();

  std::shared_ptr<const InterposeRuntimePaths> paths(
      new InterposeRuntimePaths(std::move(places), std::move(backstore_name), owner,
                                *std::move(backstore_held), std::move(host)));

  // A stale socket of an earlier host; anything else there is left alone
  // and refuses the session, since the host could not bind there anyway.
  const auto stale = paths->host_->fstatat(paths->held_socket_dir_.fd.get(), paths->socket_name_,
                                           AT_SYMLINK_NOFOLLOW);
  if (stale) {
    if (!S_ISSOCK(stale->st_mode)) {
      return io_failure("refusing to remove " + where.socket_path.string() +
                        ": it is not a socket");
    }
    // remove_if looks at the type again, so something that has replaced the socket since the check
    // above is not unlinked.
    if (auto removed =
            paths->remove_if(paths->held_socket_dir_.fd.get(), paths->socket_name_, S_IFSOCK);
        !removed)
      return io_failure(with_path(removed.error(), where.socket_path));
  } else if (stale.error().code != ENOENT) {
    // ENOENT is the ordinary case of no earlier socket. After any other error it is unknown what
    // lies there, so the session is refused.
    return io_failure(with_path(stale.error(), where.socket_path));
  }

  qv_json::Value repo = qv_json::Value::object();
  repo.push("repo_root", std::string(repo_root));
  // Failing to write this document does not fail prepare, because write_session_file returns
  // nothing. The empty warning text also keeps it from logging a message of its own.
  paths->write_session_file(kRepoName, qv_json::to_compact(repo), "");
  paths->fix_path_perms(paths->held_runtime_dir_.fd.get(), paths->runtime_dir,
                        EntryKind::directory);
  paths->fix_path_perms(backstore_fd, paths->backstore_dir, EntryKind::directory);
  return paths;
}

void InterposeRuntimePaths::persist_pid(pid_t pid) const {
  write_session_file(kPidName, std::to_string(pid), "failed to persist interpose pid");
}

void InterposeRuntimePaths::persist_status(
    const types::QuorvelFsInterposeStatusData& status) const {
  write_session_file(kStatusName, interpose_status_document(status),
                     "failed to persist interpose status");
}

bool InterposeRuntimePaths::shares_place_with(const InterposeRuntimePlaces& candidate) const {
  return shares_place_with(place_key_of(candidate));
}

// The key is built from the status of the held directories, not from their paths, so two spellings
// of one directory can be recognised as the same place.
bool InterposeRuntimePaths::shares_place_with(const RuntimePlaceKey& candidate) const {
  return candidate.shares_place_with({.runtime_dir = held_runtime_dir_.status,
                                      .socket_dir = held_socket_dir_.status,
                                      .socket_name = socket_name_});
}

std::string InterposeRuntimePaths::host_socket_path() const {
  return held_socket_dir_.tool_path + "/" + socket_name_;
}

// False covers both a missing name and one that is not a socket. A symbolic link to a socket also
// gives false, because the link itself is examined. Errors other than ENOENT are returned, with
// the full path filled in.
HostResult<bool> InterposeRuntimePaths::socket_exists() const {
  const auto info = host_->fstatat(held_socket_dir_.fd.get(), socket_name_, AT_SYMLINK_NOFOLLOW);
  if (!info) {
    if (info.error().code == ENOENT)
      return false;
    auto error = info.error();
    error.path = socket_path.string();
    return std::unexpected(error);
  }
  return S_ISSOCK(info->st_mode);
}

// This works by name below the held directory, since a socket file cannot be opened to get a
// descriptor for fchown and fchmod. The socket must already have been bound, or the mode change
// fails and that error is returned.
HostResult<void> InterposeRuntimePaths::hand_over_socket() const {
  const int dir = held_socket_dir_.fd.get();
  // Owner first, as for every session file; a refused change is ignored.
  (void)host_->fchownat(dir, socket_name_, owner_uid, owner_gid, AT_SYMLINK_NOFOLLOW);
  // On Linux, connecting to a socket file needs write permission on it, so 0660 admits the owner
  // and the group but not others.
  auto handed = host_->fchmodat(dir, socket_name_, 0660, AT_SYMLINK_NOFOLLOW);
  if (!handed) {
    auto error = handed.error();
    error.path = socket_path.string();
    return std::unexpected(error);
  }
  return {};
}

// Both removals are tried even if the first fails, so one stuck file does not keep the other in
// place. A file already gone, or a name now holding another type, is not a failure. The
// repository, status and log files stay.
std::expected<void, qv_base::ErrorChain> InterposeRuntimePaths::remove_transient_files() const {
  std::vector<std::string> failures;
  if (auto removed = remove_if(held_runtime_dir_.fd.get(), std::string(kPidName), S_IFREG);
      !removed) {
    failures.push_back("failed to remove interpose PID file " + pid_path.string() + ": " +
                       with_path(removed.error(), pid_path));
  }
  if (auto removed = remove_if(held_socket_dir_.fd.get(), socket_name_, S_IFSOCK); !removed) {
    failures.push_back("failed to remove interpose socket " + socket_path.string() + ": " +
                       with_path(removed.error(), socket_path));
  }
  if (failures.empty())
    return {};
  // The separator goes in only once some text is present, so failures A and B become "A; B" and a
  // single failure stays as it is.
  std::string joined;
  for (const std::string& failure : failures)
    joined += (joined.empty() ? "" : "; ") + failure;
  return std::unexpected(qv_base::ErrorChain(joined));
}

HostResult<void> InterposeRuntimePaths::remove_backstore() const {
  // The backstore lies in the owner's runtime directory, where the owner may
  // move in whatever it can rename, another user's files inside included:
  // it is removed with the owner's rights only, as the owner could remove it
  // itself. Root's sessions remove their own as root.
  const TreeRemovalRules rules =
      owner_uid == 0 ? TreeRemovalRules{} : TreeRemovalRules{.owner = owner_uid};
  // The backstore is found by its name below the held runtime directory. An owner uid of 1000
  // gives rules with owner 1000, while uid 0 gives the default rules.
  return remove_tree_at(*host_, held_runtime_dir_.fd.get(), backstore_name_, backstore_dir, rules);
}

// Opens, truncates, writes and then sets owner and mode, all on one descriptor. Problems are only
// logged, so callers cannot tell whether the file was written and must not depend on it.
void InterposeRuntimePaths::write_session_file(std::string_view name, std::string_view bytes,
                                               std::string_view warning) const {
  const fs::path shown = runtime_dir / name;
  auto file = open_session_file(*host_, held_runtime_dir_.fd.get(), name, shown);
  if (!file) {
    if (!warning.empty())
      QV_WARN(log_targets::kInterposeManager, warning, {"error", file.error().with_causes()},
              {"path", shown.string()});
    // Nothing to hand over either; said once more, as for any file whose
    // owner could not be set.
    QV_WARN(log_targets::kInterposeManager, "failed to adjust permissions",
            {"error", file.error().with_causes()}, {"path", shown.string()});
    return;
  }
  // Without truncation a shorter text would leave the old tail behind: pid 12 written over 98765
  // would read 12765. If truncating fails, nothing is written for the same reason.
  auto written = host_->ftruncate(file->get(), 0);
  if (written)
    written = host_->write_all(file->get(), bytes);
  if (!written && !warning.empty()) {
    QV_WARN(log_targets::kInterposeManager, warning, {"error", with_path(written.error(), shown)},
            {"path", shown.string()});
  }
  // This runs even when the write failed, so the file does not keep the owner and mode it was
  // created with.
  fix_path_perms(file->get(), shown, EntryKind::file);
}

// A failure here is logged and goes no further, so a session can run with permissions that could
// not be adjusted.
void InterposeRuntimePaths::fix_path_perms(int fd, const fs::path& shown, EntryKind kind) const {
  if (auto fixed = set_owner_mode(*host_, fd, owner(), kind); !fixed) {
    QV_WARN(log_targets::kInterposeManager, "failed to adjust permissions",
            {"error", with_path(fixed.error(), shown)}, {"path", shown.string()});
  }
}

HostResult<void> InterposeRuntimePaths::remove_if(int dir, const std::string& name,
                                                  unsigned type) const {
  // The entry itself is examined, not what it points to, so a symbolic link never matches the
  // regular file or socket type asked for and is left in place.
  const auto info = host_->fstatat(dir, name, AT_SYMLINK_NOFOLLOW);
  if (!info)
    return info.error().code == ENOENT ? HostResult<void>{} : std::unexpected(info.error());
  // Whatever else the directory's owner put under this name is not ours.
  if ((info->st_mode & S_IFMT) != type)
    return {};
  // ENOENT here means that someone else removed the name after the check above, which is the
  // result wanted, so it counts as success.
  if (auto removed = host_->unlinkat(dir, name, 0); !removed && removed.error().code != ENOENT)
    return removed;
  return {};
}

}  // namespace qv_fs_snapshots_daemon::interpose_manager::platform
