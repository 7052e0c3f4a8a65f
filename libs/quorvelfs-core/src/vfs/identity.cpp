// Process registration, branch bindings and the permission rules.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "host_errors.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/siphash.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

// These sit above the nine rwx bits; the twelve together are the 07777 that sanitize_mode_change
// keeps.
constexpr std::uint32_t kSetUid = 04000;
constexpr std::uint32_t kSetGid = 02000;
constexpr std::uint32_t kSticky = 01000;

// Takes the lowest three bits each round and puts the digit in front, so 8 gives "0" and then
// "10". The loop body runs before the test, which makes zero come out as "0" and not as an empty
// string.
std::string octal(std::uint32_t value) {
  std::string digits;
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

// An empty share list shares everything.
bool shares(const std::vector<ShareMode>& share, ShareMode mode) {
  return share.empty() || std::ranges::find(share, mode) != share.end();
}

}  // namespace

// ---- Registration and bindings ----------------------------------------------

Pid FsCore::register_process_with_groups(Pid pid, std::uint32_t group_key, std::uint32_t uid,
                                         std::uint32_t gid,
                                         const std::vector<std::uint32_t>& groups) {
  // Repeats are dropped with the first occurrence kept in place, and the primary gid is appended
  // if absent: groups {5, 5, 7} with gid 20 become {5, 7, 20}.
  std::vector<std::uint32_t> unique_groups;
  for (std::uint32_t group : groups) {
    if (std::ranges::find(unique_groups, group) == unique_groups.end()) {
      unique_groups.push_back(group);
    }
  }
  if (std::ranges::find(unique_groups, gid) == unique_groups.end())
    unique_groups.push_back(gid);

  // A pid that is already known only has its identity refreshed; its group key and branch binding
  // stay as the first registration left them.
  if (upsert_process_identity(pid, uid, gid, std::move(unique_groups)))
    return pid;
  process_keys_.lock()->insert_or_assign(pid, group_key);

  // Inherit the binding of the first bound process along the chain of group
  // keys; a chain that loops ends without one.
  std::optional<BranchId> inherited;
  {
    // Both maps stay locked for the whole walk, bindings_ first; other code that needs both must
    // take them in this order. The scope releases them before bindings_ is locked again below.
    auto bindings = bindings_.lock();
    auto keys = process_keys_.lock();
    std::set<std::uint32_t> visited{group_key};
    // Each key is looked up as a pid in its turn. If 30 registers with key 20, 20 had registered
    // with key 10, and only 10 is bound, the walk goes 20, 10 and takes the binding of 10. A
    // process that is its own group key stops at the visited check.
    for (std::uint32_t key = group_key;;) {
      if (const auto bound = bindings->find(key); bound != bindings->end()) {
        inherited = bound->second;
        break;
      }
      const auto next = keys->find(key);
      if (next == keys->end())
        break;
      key = next->second;
      if (!visited.insert(key).second)
        break;
    }
  }
  // The binding is copied, so rebinding the ancestor later does not move this process. With
  // nothing inherited no entry is written, and branch_for_process falls back to the default
  // branch.
  if (inherited)
    bindings_.lock()->insert_or_assign(pid, *inherited);
  return pid;
}

// Returns true when the pid already had an identity, which is how registration tells a refresh
// from a first call.
bool FsCore::upsert_process_identity(Pid pid, std::uint32_t uid, std::uint32_t gid,
                                     std::vector<std::uint32_t> groups) {
  auto identities = identities_.lock();
  User user{std::move(groups), uid, gid};
  // `user` is passed as an lvalue and so copied, which leaves it intact for the comparison and the
  // move below.
  const auto [entry, inserted] = identities->try_emplace(pid, user);
  if (!inserted && entry->second != user)
    entry->second = std::move(user);
  return !inserted;
}

std::optional<User> FsCore::user_for_process(Pid pid) {
  auto identities = identities_.lock();
  const auto found = identities->find(pid);
  return found == identities->end() ? std::nullopt : std::optional<User>(found->second);
}

BranchId FsCore::branch_for_process(Pid pid) {
  return get_process_branch_binding(pid).value_or(BranchId::default_branch());
}

// Keeps "not bound" apart from "bound to the default branch", a difference that branch_for_process
// folds away.
std::optional<BranchId> FsCore::get_process_branch_binding(Pid pid) {
  auto bindings = bindings_.lock();
  const auto found = bindings->find(pid);
  return found == bindings->end() ? std::nullopt : std::optional<BranchId>(found->second);
}

// Answers from the branch stored in the handle, so rebinding the process that opened it does not
// change the result.
FsResult<BranchId> FsCore::handle_branch(HandleId handle) {
  auto handles = handles_.lock();
  const auto found = handles->find(handle);
  if (found == handles->end())
    return std::unexpected(FsErrorKind::InvalidArgument);
  return found->second.branch;
}

// The lock is held only while the binding is swapped, not for the object's lifetime, so other
// threads see the temporary branch for this pid meanwhile. Nested bindings of one pid must end in
// reverse order, or an outer branch is put back too late.
TemporaryBranchBinding::TemporaryBranchBinding(FsCore& core, Pid pid, BranchId branch)
    : core_(core), pid_(pid) {
  auto bindings = core_.bindings_.lock();
  if (const auto found = bindings->find(pid); found != bindings->end())
    previous_ = found->second;
  (*bindings)[pid] = branch;
}

// A pid that had no binding is erased and not set to the default branch, so it reads as unbound
// again. A binding made for the pid in between is overwritten or erased here.
TemporaryBranchBinding::~TemporaryBranchBinding() {
  auto bindings = core_.bindings_.lock();
  if (previous_) {
    (*bindings)[pid_] = *previous_;
  } else {
    bindings->erase(pid_);
  }
}

// ---- Permission rules ---------------------------------------------------------

bool FsCore::has_group(const User& user, std::uint32_t gid) {
  return user.gid == gid || std::ranges::find(user.groups, gid) != user.groups.end();
}

// The count goes in first and the groups follow in list order, so {1, 2} and {2, 1} feed the
// hasher different input.
std::uint64_t FsCore::groups_identity_hash(const std::vector<std::uint32_t>& groups) {
  SipHasher13 hasher;
  hasher.write_u64_le(groups.size());
  for (std::uint32_t group : groups)
    hasher.write_u32_le(group);
  return hasher.finish();
}

std::array<bool, 3> FsCore::class_grants(const Node& node, const User& user) const {
  if (bypasses(user))
    return {true, true, true};
  // Only the first matching class counts, in the order owner, group, other. With mode 0470 the
  // owner gets shift 6 and bits 4, read only, even if the owner is also in the group that has all
  // three.
  const unsigned shift = user.uid == node.uid ? 6 : has_group(user, node.gid) ? 3 : 0;
  const std::uint32_t bits = (node.mode >> shift) & 7;
  return {(bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0};
}

bool FsCore::allowed_for_user(const Node& node, const User& user, bool want_read, bool want_write,
                              bool want_exec) const {
  if (!enforcing() || bypasses(user))
    return true;
  const auto [read, write, exec] = class_grants(node, user);
  // A right that was not asked for counts as allowed, so only the wanted ones can turn the
  // decision down.
  const bool allow_read = !want_read || read;
  const bool allow_write = !want_write || write;
  const bool allow_exec = !want_exec || exec;
  const bool decision = allow_read && allow_write && allow_exec;
  log_permission_event("allowed_for_user", std::nullopt, node, user, want_read, want_write,
                       want_exec, allow_read, allow_write, allow_exec, decision);
  return decision;
}

// Judges a change to the entries of `dir`: write and exec on the directory, then the sticky rule
// if a child is given. A process without a registered identity passes, as does everything while
// enforcement is off.
FsResult<void> FsCore::check_dir_permissions(Pid pid, NodeId dir, const Node* child,
                                             std::optional<BranchId> in_branch) {
  const BranchId branch = in_branch.value_or(branch_for_process(pid));
  if (!enforcing())
    return {};
  const std::optional<User> user = user_for_process(pid);
  if (!user)
    return {};
  const std::optional<Node> directory = get_node_clone(branch, dir);
  if (!directory)
    return std::unexpected(FsErrorKind::NotFound);

  const auto [read, write, exec] = class_grants(*directory, *user);
  // Read is not wanted here, so it is traced as allowed, just as allowed_for_user would report it.
  log_permission_event("allowed_for_user", std::nullopt, *directory, *user, false, true, true, true,
                       write, exec, write && exec);
  if (!write || !exec)
    return std::unexpected(FsErrorKind::AccessDenied);

  if (child == nullptr || (directory->mode & kSticky) == 0)
    return {};
  if (user->uid == 0)
    return {};
  // In a sticky directory the user must own the directory or the child. With directory uid 0, mode
  // 01777 and child uid 1000, user 1000 passes and user 1001 is denied.
  const bool allowed = user->uid == directory->uid || user->uid == child->uid;
  log_sticky_event(pid, dir, *directory, kind_text(*child), child->uid, user->uid,
                   allowed ? "allow" : "deny", std::nullopt);
  if (!allowed)
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

// The same write and exec test as in check_dir_permissions, but without the sticky rule, since a
// new name touches no one else's entry.
FsResult<void> FsCore::ensure_parent_dir_allows_creation(BranchId branch, Pid pid, NodeId parent) {
  if (!enforcing())
    return {};
  const std::optional<User> user = user_for_process(pid);
  if (!user)
    return {};
  auto tables = node_tables_->lock();
  // Read in place and not cloned, so the tables must stay locked until the last use of
  // `directory`.
  const Node* directory = tables->get(branch, parent);
  if (directory == nullptr)
    return std::unexpected(FsErrorKind::NotFound);
  const auto [read, write, exec] = class_grants(*directory, *user);
  log_permission_event("allowed_for_user", std::nullopt, *directory, *user, false, true, true, true,
                       write, exec, write && exec);
  if (!write || !exec)
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<void> FsCore::check_dir_cross_parent_permissions(Pid pid, NodeId dir,
                                                          std::uint32_t child_uid) {
  const BranchId branch = branch_for_process(pid);
  if (!enforcing())
    return {};
  const std::optional<User> user = user_for_process(pid);
  if (!user)
    return {};
  const std::optional<Node> directory = get_node_clone(branch, dir);
  if (!directory)
    return std::unexpected(FsErrorKind::NotFound);
  if ((directory->mode & kSticky) == 0 || bypasses(*user))
    return {};
  // Stricter than check_dir_permissions: owning the sticky directory is not enough, only owning
  // the child is. Write and exec on the directory are not tested here.
  const bool allowed = user->uid == child_uid;
  log_sticky_event(pid, dir, *directory, "dir", child_uid, user->uid,
                   allowed ? "allow_cross_parent" : "deny_cross_parent", std::nullopt);
  if (!allowed)
    return std::unexpected(FsErrorKind::AccessDenied);
  return {};
}

FsResult<std::uint32_t> FsCore::sanitize_mode_change(Pid pid, const Node& node,
                                                     std::uint32_t requested) {
  // Drops the file type and anything else above the twelve permission bits: 0100644 becomes 0644.
  const std::uint32_t masked = requested & 07777;
  if (!enforcing())
    return masked;
  const std::optional<User> user = user_for_process(pid);
  if (!user || bypasses(*user))
    return masked;
  if (user->uid != 0 && user->uid != node.uid) {
    return std::unexpected(FsErrorKind::OperationNotPermitted);
  }
  // Only a member of the file's group may hand out its group's identity.
  if ((requested & kSetGid) != 0 && user->uid != 0 && node.is_regular_file() &&
      !has_group(*user, node.gid)) {
    // 05777 is 07777 without the set-gid bit, so the change succeeds with that bit silently left
    // out: 02755 becomes 0755.
    return requested & 05777;
  }
  return masked;
}

// Works on the node in place and whether or not permissions are enforced. A write by someone other
// than the owner or uid 0 turns 06755 into 0755.
void FsCore::clear_setid_bits_after_unprivileged_write(Node& node, std::uint32_t writer_uid) {
  if (writer_uid != 0 && writer_uid != node.uid && node.is_regular_file()) {
    node.mode &= ~(kSetUid | kSetGid);
  }
}

bool FsCore::share_mode_conflicts(BranchId branch, NodeId node, const OpenOptions& options) {
  auto handles = handles_.lock();
  for (const auto& [id, handle] : *handles) {
    const Handle::File* file = handle.file();
    // A node id counts only together with its branch, so handles on the same id in another branch
    // do not conflict.
    if (file == nullptr || file->deleted || handle.node != node || handle.branch != branch) {
      continue;
    }
    const OpenOptions& held = file->options;
    // Sharing is checked both ways: what the new open wants against what the holder shares, then
    // the reverse. A file held with share {Read} refuses a new writer, even one that shares
    // everything itself.
    if ((options.read && !shares(held.share, ShareMode::Read)) ||
        (options.write && !shares(held.share, ShareMode::Write)) ||
        (held.read && !shares(options.share, ShareMode::Read)) ||
        (held.write && !shares(options.share, ShareMode::Write))) {
      return true;
    }
  }
  return false;
}

// Only the policy's entries are normalized here; `path` is compared as it comes, so callers must
// pass it normalized.
bool FsCore::blacklist_covers(const PathPolicyConfig& policy, std::string_view path) {
  for (const std::string& entry : policy.blacklisted_paths) {
    const std::string blacklisted = lexically_normalize_path(entry);
    if (!path_starts_with(path, blacklisted))
      continue;
    // A carve-out lifts only entries strictly above it. With /a and /a/b/c blacklisted and /a/b
    // carved out, /a/b/x is free, while /a/b/c is still covered by its own entry.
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

// ---- Traces ---------------------------------------------------------------------

void FsCore::log_permission_event(std::string_view operation, std::optional<std::string_view> path,
                                  const Node& node, const User& user, bool want_read,
                                  bool want_write, bool want_exec, bool allow_read,
                                  bool allow_write, bool allow_exec, bool decision) const {
  if (!trace_permissions_)
    return;
  QV_DEBUG("quorvelfs::permissions", "permission check", {"context", operation},
           {"path", path ? qv_base::utf8_lossy(*path) : std::string("-")}, {"node_uid", node.uid},
           {"node_gid", node.gid}, {"node_mode", octal(node.mode)}, {"user_uid", user.uid},
           {"user_gid", user.gid}, {"want_read", want_read}, {"want_write", want_write},
           {"want_exec", want_exec}, {"allow_read", allow_read}, {"allow_write", allow_write},
           {"allow_exec", allow_exec}, {"decision", decision});
}

void FsCore::log_sticky_event(Pid pid, NodeId dir_id, const Node& dir, std::string_view child_kind,
                              std::uint32_t child_uid, std::uint32_t user_uid,
                              std::string_view operation,
                              std::optional<std::string_view> trailing) {
  if (user_uid == 0 || (dir.mode & kSticky) == 0)
    return;
  // Resolves a path through the core, so the callers here pass a cloned directory and hold no
  // table lock.
  const std::optional<std::string> path = path_for_node(pid, dir_id);
  std::string line(operation);
  line += " dir_id=" + std::to_string(dir_id) + " dir_uid=" + std::to_string(dir.uid) +
          " child_uid=" + std::to_string(child_uid) + " child_kind=" + std::string(child_kind) +
          " user_uid=" + std::to_string(user_uid) + " mode=" + octal(dir.mode) +
          " path=" + (path ? qv_base::utf8_lossy(*path) : "inode:" + std::to_string(dir_id));
  if (trailing)
    line += " " + std::string(*trailing);
  line += '\n';
  append_to_sticky_log(line);
}

// Best effort: each failure just drops the line, and the permission decision being logged is not
// affected.
void FsCore::append_to_sticky_log(std::string_view line) {
  if (!sticky_log_path_)
    return;
  // Private to this user, never through a link someone planted, and never
  // waiting for a reader of a FIFO put in its place.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
  auto log = host_->open(*sticky_log_path_, kFlags, 0600);
  // The parent directory is made only after an open failed because something was missing, and the
  // open is then tried once more.
  if (!log && missing(log.error()) &&
      make_dir_all(*host_, sticky_log_path_->parent_path()).has_value()) {
    log = host_->open(*sticky_log_path_, kFlags, 0600);
  }
  if (!log)
    return;
  // Checks the opened descriptor, not the path, so the file examined is the one written to. The
  // 0600 above applies only on creation, hence the test that an existing file is regular and owned
  // by the effective user.
  const auto status = host_->fstat(log->get());
  const auto user = host_->geteuid();
  if (!status || !user || !S_ISREG(status->st_mode) || status->st_uid != *user)
    return;
  static_cast<void>(host_->write_all(log->get(), line));
}

}  // namespace quorvelfs_core::vfs
