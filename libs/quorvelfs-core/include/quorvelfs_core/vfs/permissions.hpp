#pragma once
// The permission rules: owner, group and other classes with an optional
// root bypass, the directory-change checks with the sticky-directory rule,
// mode-change sanitising and set-id clearing, and the two permission traces
// (a debug event per decision, and the sticky-directory log file).
//
// The rules are decided on nodes the caller looked up; the engine passes
// them in, so this class holds no engine state but its settings and the log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelfs_core/config.hpp"
#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/path_policy.hpp"
#include "quorvelfs_core/types.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::vfs {

// Read, write and execute (search, for a directory): what a caller wants of
// a node, or what its class grants.
struct Access {
  bool read = false;
  bool write = false;
  bool execute = false;

  static constexpr Access all() { return Access{true, true, true}; }
  // Whether everything `wanted` asks for is granted here.
  [[nodiscard]] constexpr bool covers(Access wanted) const {
    return (read || !wanted.read) && (write || !wanted.write) && (execute || !wanted.execute);
  }
  friend bool operator==(const Access&, const Access&) = default;
};

// The class bits of `user` for an object with `mode`, `owner` and `group`:
// the owner's when the user owns it, the group's when the user is in its
// group, the others' otherwise.
[[nodiscard]] Access class_access(std::uint32_t mode, std::uint32_t owner, std::uint32_t group,
                                  const User& user);
[[nodiscard]] bool has_group(const User& user, std::uint32_t gid);
// SipHash-1-3 digest of a group list, for traces.
[[nodiscard]] std::uint64_t groups_identity_hash(const std::vector<std::uint32_t>& groups);
// Whether a blacklisted entry of `policy` covers `path` with no carve-out
// below it that contains the path.
[[nodiscard]] bool blacklist_covers(const PathPolicyConfig& policy, std::string_view path);

// One decision for the permission trace.
struct PermissionEvent {
  std::string_view operation;
  std::optional<std::string_view> path;  // context, "-" when none
  const Node& node;
  const User& user;
  Access wanted;
  Access allowed;  // per wanted bit: granted or not wanted
};

// The sticky-directory log: one line per decision of the sticky rule, only
// ever appended to a regular file of the engine's own user, opened without
// following links or waiting for a reader.
class StickyLog {
 public:
  // Logs to "quorvelfs/quorvelfs-sticky.log" in the user's state directory,
  // or nowhere when there is none.
  explicit StickyLog(std::shared_ptr<qv_platform::HostCalls> host);

  void set_path(std::filesystem::path path) { path_ = std::move(path); }
  // Appends `line` (a newline included); failures are ignored.
  void append(std::string_view line) const;

 private:
  std::shared_ptr<qv_platform::HostCalls> host_;
  std::optional<std::filesystem::path> path_;
};

// A directory about to gain or lose a name, as the checks see it.
struct DirectoryChange {
  NodeId id = 0;
  const Node& directory;
  const Node* child = nullptr;  // the node whose name is removed or replaced
  // The directory's path in the caller's branch, for the sticky log.
  std::function<std::optional<std::string>()> path;
};

class Permissions {
 public:
  Permissions(FsConfig::Security security, bool trace,
              std::shared_ptr<qv_platform::HostCalls> host);

  [[nodiscard]] bool enforcing() const { return security_.enforce_posix_permissions; }
  [[nodiscard]] bool bypasses(const User& user) const {
    return security_.root_bypass_permissions && user.uid == 0;
  }
  [[nodiscard]] bool tracing() const { return trace_; }
  [[nodiscard]] StickyLog& sticky_log() { return sticky_log_; }

  // What the class of `user` grants on `node`; everything when the root
  // bypass applies.
  [[nodiscard]] Access grants(const Node& node, const User& user) const;
  // Whether `user` may have `wanted` on `node` (always, while permissions
  // are not enforced); the decision is traced with `operation` and `path`.
  [[nodiscard]] bool allows(const Node& node, const User& user, Access wanted,
                            std::string_view operation = "allowed_for_user",
                            std::optional<std::string_view> path = std::nullopt) const;

  // Write and search on the directory, then the sticky rule when a child is
  // given. Passes an unregistered caller and anything while not enforcing.
  FsResult<void> check_directory_change(const std::optional<User>& user,
                                        const DirectoryChange& change) const;
  // Write and search on the parent of a new name.
  FsResult<void> check_creation(const std::optional<User>& user, const Node& parent) const;
  // A directory leaving a sticky parent for another parent: only its owner
  // may move it (the root bypass exempts uid 0).
  FsResult<void> check_cross_parent(const std::optional<User>& user,
                                    const DirectoryChange& change) const;
  // The mode a caller may store: `requested` masked to 07777, set-group-id
  // dropped for a regular file whose group the caller is not in;
  // OperationNotPermitted for a caller who is neither root nor the owner.
  FsResult<std::uint32_t> sanitize_mode_change(const std::optional<User>& user, const Node& node,
                                               std::uint32_t requested) const;
  // A write by anyone but the owner or root clears set-user-id and
  // set-group-id on a regular file.
  static void clear_setid_bits_after_unprivileged_write(Node& node, std::uint32_t writer_uid);
  // The mode a regular file keeps once `changer` (none: unregistered) gave
  // it another owner or group, as Linux decides: set-user-id goes, so that
  // the program never runs as its old owner; set-group-id goes when the
  // group may execute the file, or when the changer is neither root nor in
  // the file's group. Set-group-id without group execute runs nothing as
  // the group (it marks mandatory locking) and otherwise stays. Other kinds
  // keep their mode: a directory's set-group-id says where new entries'
  // group comes from.
  [[nodiscard]] static std::uint32_t mode_after_owner_change(const Node& node,
                                                             const std::optional<User>& changer);
  // Takes off the file capabilities a program file carries (its
  // "security.capability" attribute) once anyone writes it, truncates it
  // or gives it another owner or group, as Linux file systems do: a
  // changed program must not keep the privileges granted to the one it was.
  static void drop_file_capabilities(Node& node);

  // The debug trace of one decision, while tracing is on.
  void log(const PermissionEvent& event) const;
  // One line of the sticky log, for a caller other than root in a sticky
  // directory: `operation`, the directory and child, and `trailing` text.
  void log_sticky(const DirectoryChange& change, std::string_view child_kind,
                  std::uint32_t child_uid, std::uint32_t user_uid, std::string_view operation,
                  std::optional<std::string_view> trailing = std::nullopt) const;

 private:
  // Write and search on a directory, traced.
  FsResult<void> check_write_and_search(const User& user, const Node& directory) const;

  FsConfig::Security security_;
  bool trace_ = false;
  StickyLog sticky_log_;
};

}  // namespace quorvelfs_core::vfs
