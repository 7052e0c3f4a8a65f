/*
 * Decides from a node's mode bits, owner and group what a user may do with it, and works out how
 * set-id bits, the sticky bit and file capabilities fare when a node changes. The checks return
 * early when enforcement is off or the user bypasses them; those that take an optional user also
 * pass when there is none. A directory change must first pass the write and search check and then
 * the sticky rule. Ordinary decisions go to the debug trace, sticky ones as lines to a log file in
 * the user's state directory.
 */
#include "quorvelfs_core/vfs/permissions.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "host_errors.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/siphash.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_platform/user_directories.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

constexpr std::uint32_t kSetUid = 04000;
constexpr std::uint32_t kSetGid = 02000;
constexpr std::uint32_t kSticky = 01000;
constexpr Access kWriteAndSearch{false, true, true};

std::string octal(std::uint32_t value) {
  std::string digits;
  // The body runs at least once, so 0 prints as "0"; 493 prints as "755".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
    value >>= 3;
  } while (value != 0);
  return digits;
}

std::string_view kind_text(const Node& node) {
  if (node.is_dir())
    return "dir";
  if (node.is_link())
    return "symlink";
  return "file";
}

// Per wanted bit: granted, or not wanted at all.
Access allowed_of(Access granted, Access wanted) {
  return Access{granted.read || !wanted.read, granted.write || !wanted.write,
                granted.execute || !wanted.execute};
}

}  // namespace

Access class_access(std::uint32_t mode, std::uint32_t owner, std::uint32_t group,
                    const User& user) {
  // The first class that matches decides alone, with no fall back to a wider one: mode 0077 gives
  // its owner nothing. For 0640 a group member shifts by 3 and gets 4, read only.
  const unsigned shift = user.uid == owner ? 6 : has_group(user, group) ? 3 : 0;
  const std::uint32_t bits = (mode >> shift) & 7;
  return Access{(bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0};
}

bool has_group(const User& user, std::uint32_t gid) {
  return user.gid == gid || std::ranges::find(user.groups, gid) != user.groups.end();
}

std::uint64_t groups_identity_hash(const std::vector<std::uint32_t>& groups) {
  SipHasher13 hasher;
  // The count goes in first and the groups follow in list order, so the same groups in another
  // order give another hash.
  hasher.write_u64_le(groups.size());
  for (std::uint32_t group : groups)
    hasher.write_u32_le(group);
  return hasher.finish();
}

// The entries are normalized here but `path` is compared as given, so the caller must pass it
// already normalized.
bool blacklist_covers(const PathPolicyConfig& policy, std::string_view path) {
  for (const std::string& entry : policy.blacklisted_paths) {
    const std::string blacklisted = lexically_normalize_path(entry);
    if (!path_starts_with(path, blacklisted))
      continue;
    // A carve-out only lifts an entry it lies strictly beneath. With "/a" blacklisted and "/a/b"
    // carved out, "/a/b/c" escapes that entry, yet a further entry "/a/b/c" would still cover it.
    const bool carved_out =
        std::ranges::any_of(policy.writable_carveouts, [&](const std::string& carveout_entry) {
          const std::string carveout = lexically_normalize_path(carveout_entry);
          return carveout != blacklisted && path_starts_with(carveout, blacklisted) &&
                 path_starts_with(path, carveout);
        });
    if (!carved_out)
      return true;
  }
  return false;
}

// ---- The sticky log ----------------------------------------------------------------

StickyLog::StickyLog(std::shared_ptr<qv_platform::HostCalls> host) : host_(std::move(host)) {
  if (const auto state = qv_platform::user_state_directory())
    path_ = *state / "quorvelfs" / "quorvelfs-sticky.log";
}

// Logging is best effort: with no state directory, or when any step fails, the line is dropped and
// the permission decision stands as it was made.
void StickyLog::append(std::string_view line) const {
  if (!path_)
    return;
  // Private to this user, never through a link someone planted, and never
  // waiting for a reader of a FIFO put in its place.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
  auto log = host_->open(*path_, kFlags, 0600);
  // The directory is made only once an open has found it missing, so the usual append costs no
  // extra calls; the open is then tried a single time more.
  if (!log && missing(log.error()) && make_dir_all(*host_, path_->parent_path()).has_value())
    log = host_->open(*path_, kFlags, 0600);
  if (!log)
    return;
  // The checks look at the open descriptor, not the path, so the file examined is the one written
  // to.
  const auto status = host_->fstat(log->get());
  const auto user = host_->geteuid();
  if (!status || !user || !S_ISREG(status->st_mode) || status->st_uid != *user)
    return;
  static_cast<void>(host_->write_all(log->get(), line));
}

// ---- The rules -----------------------------------------------------------------------

Permissions::Permissions(FsConfig::Security security, bool trace,
                         std::shared_ptr<qv_platform::HostCalls> host)
    : security_(security), trace_(trace), sticky_log_(std::move(host)) {}

Access Permissions::grants(const Node& node, const User& user) const {
  if (bypasses(user))
    return Access::all();
  return class_access(node.mode, node.uid, node.gid, user);
}

bool Permissions::allows(const Node& node, const User& user, Access wanted,
                         std::string_view operation, std::optional<std::string_view> path) const {
  if (!enforcing() || bypasses(user))
    return true;
  // Bits that were not wanted count as allowed, so the comparison with all() below asks only about
  // the wanted ones: wanting write alone passes on a file that grants nothing else.
  const Access allowed = allowed_of(grants(node, user), wanted);
  log(PermissionEvent{operation, path, node, user, wanted, allowed});
  return allowed == Access::all();
}

// Does not look at enforcing() itself; check_directory_change and check_creation test it before
// they call.
FsResult<void> Permissions::check_write_and_search(const User& user, const Node& directory) const {
  const Access allowed = allowed_of(grants(directory, user), kWriteAndSearch);
  log(PermissionEvent{"allowed_for_user", std::nullopt, directory, user, kWriteAndSearch, allowed});
  if (allowed != Access::all())
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<void> Permissions::check_directory_change(const std::optional<User>& user,
                                                   const DirectoryChange& change) const {
  if (!enforcing() || !user)
    return {};
  QV_TRY(check_write_and_search(*user, change.directory));
  // With no child there is no owner to compare, so write and search access on the directory is
  // enough.
  if (change.child == nullptr || (change.directory.mode & kSticky) == 0 || user->uid == 0)
    return {};
  // In a directory of mode 1777 owned by uid 0, user 1000 may change the name of a child it owns,
  // but not that of a child owned by 1001.
  const bool allowed = user->uid == change.directory.uid || user->uid == change.child->uid;
  log_sticky(change, kind_text(*change.child), change.child->uid, user->uid,
             allowed ? "allow" : "deny");
  if (!allowed)
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<void> Permissions::check_creation(const std::optional<User>& user,
                                           const Node& parent) const {
  if (!enforcing() || !user)
    return {};
  return check_write_and_search(*user, parent);
}

// Stricter than the sticky rule in check_directory_change: owning the directory does not help,
// only owning the child does. Write and search access is not tested here, so it needs its own
// check.
FsResult<void> Permissions::check_cross_parent(const std::optional<User>& user,
                                               const DirectoryChange& change) const {
  if (!enforcing() || !user)
    return {};
  if ((change.directory.mode & kSticky) == 0 || bypasses(*user) || change.child == nullptr)
    return {};
  const bool allowed = user->uid == change.child->uid;
  log_sticky(change, "dir", change.child->uid, user->uid,
             allowed ? "allow_cross_parent" : "deny_cross_parent");
  if (!allowed)
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<std::uint32_t> Permissions::sanitize_mode_change(const std::optional<User>& user,
                                                          const Node& node,
                                                          std::uint32_t requested) const {
  // Drops the file type bits: 0104755 becomes 04755.
  const std::uint32_t masked = requested & 07777;
  if (!enforcing() || !user || bypasses(*user))
    return masked;
  // Uid 0 is tested by itself because it reaches this line whenever bypasses() did not already let
  // it through.
  if (user->uid != 0 && user->uid != node.uid)
    return std::unexpected(FsErrorKind::OperationNotPermitted);
  // Only a member of the file's group may hand out its group's identity.
  if ((requested & kSetGid) != 0 && user->uid != 0 && node.is_regular_file() &&
      !has_group(*user, node.gid)) {
    // The same mask without set-group-ID: a request for 02755 succeeds but stores 0755, so the
    // caller must use the returned mode and not the one it asked for.
    return requested & 05777;
  }
  return masked;
}

void Permissions::clear_setid_bits_after_unprivileged_write(Node& node, std::uint32_t writer_uid) {
  // Writes by the owner or by uid 0 keep the bits. The node is changed in place, so the caller
  // must hold it for writing.
  if (writer_uid != 0 && writer_uid != node.uid && node.is_regular_file())
    node.mode &= ~(kSetUid | kSetGid);
}

void Permissions::drop_file_capabilities(Node& node) {
  // Most files carry no attributes at all: those cost no look-up per write.
  if (node.is_dir() || node.xattrs.empty())
    return;
  static const std::string kFileCapabilities = "security.capability";
  node.xattrs.erase(kFileCapabilities);
}

// Only computes the mode; storing it is left to the caller. The group test uses the gid the node
// carries at the call, so it matters whether the new owner is already set.
std::uint32_t Permissions::mode_after_owner_change(const Node& node,
                                                   const std::optional<User>& changer) {
  constexpr std::uint32_t kGroupExecute = 010;
  if (!node.is_regular_file())
    return node.mode;
  std::uint32_t mode = node.mode & ~kSetUid;
  const bool outsider = changer && changer->uid != 0 && !has_group(*changer, node.gid);
  // 06755 becomes 0755 because the group may execute. 06745 becomes 02745 for a member of the
  // group, for uid 0 or with no changer, and 0745 for an outsider.
  if ((mode & kGroupExecute) != 0 || outsider)
    mode &= ~kSetGid;
  return mode;
}

// ---- Traces ----------------------------------------------------------------------------

void Permissions::log(const PermissionEvent& event) const {
  if (!trace_)
    return;
  const bool decision = event.allowed == Access::all();
  QV_DEBUG("quorvelfs::permissions", "permission check", {"context", event.operation},
           {"path", event.path ? qv_base::utf8_lossy(*event.path) : std::string("-")},
           {"node_uid", event.node.uid}, {"node_gid", event.node.gid},
           {"node_mode", octal(event.node.mode)}, {"user_uid", event.user.uid},
           {"user_gid", event.user.gid}, {"want_read", event.wanted.read},
           {"want_write", event.wanted.write}, {"want_exec", event.wanted.execute},
           {"allow_read", event.allowed.read}, {"allow_write", event.allowed.write},
           {"allow_exec", event.allowed.execute}, {"decision", decision});
}

void Permissions::log_sticky(const DirectoryChange& change, std::string_view child_kind,
                             std::uint32_t child_uid, std::uint32_t user_uid,
                             std::string_view operation,
                             std::optional<std::string_view> trailing) const {
  const Node& dir = change.directory;
  if (user_uid == 0 || (dir.mode & kSticky) == 0)
    return;
  // The path is a callback, so it is looked up only once a line is sure to be built. A directory
  // without one is logged by its id, as in "inode:7".
  const std::optional<std::string> path = change.path ? change.path() : std::nullopt;
  const std::string id = std::to_string(change.id);
  std::string line(operation);
  line += " dir_id=" + id + " dir_uid=" + std::to_string(dir.uid) +
          " child_uid=" + std::to_string(child_uid) + " child_kind=" + std::string(child_kind) +
          " user_uid=" + std::to_string(user_uid) + " mode=" + octal(dir.mode) +
          " path=" + (path ? qv_base::utf8_lossy(*path) : "inode:" + id);
  if (trailing)
    line += " " + std::string(*trailing);
  line += '\n';
  sticky_log_.append(line);
}

}  // namespace quorvelfs_core::vfs
