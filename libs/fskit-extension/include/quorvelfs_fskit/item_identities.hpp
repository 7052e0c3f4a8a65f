#pragma once
// The item identity the volume publishes for an engine object; the kernel
// takes it as the inode number. The engine's node ids are unique within one
// branch only: a branch made from a snapshot shares them with its origin,
// so one id can name "/f" and "/branches/<id>/f". Objects below a branch
// directory therefore get an identity the volume issues, one per (branch,
// node) pair; objects of the default tree keep the engine's id, its root
// node being the root item.
//
// The default branch's directory shows the root's own tree, and there every
// object but a directory keeps the engine's id too: the kernel then takes
// one inode under both paths, as it takes a file under each of its hard-link
// names, so the file's pages, size, locks and the check that refuses to
// overwrite a running program are one. A directory the kernel holds under
// one name only, so there it gets an issued identity of its own, and what
// changes through one path the volume withdraws from the other.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "qv_platform/fskit/item_attributes.hpp"

namespace quorvelfs_fskit {

// The engine's id of its root directory.
inline constexpr std::uint64_t kEngineRootNodeId = 3;
// Issued identities start here, above every id the engine hands out: node
// ids count up from the root, synthetic ids stay below 2^40, and ids of
// objects of the read-only lower tree have bit 63 set.
inline constexpr std::uint64_t kFirstIssuedIdentity = std::uint64_t{1} << 62;

// The branch text of a path strictly below a branch directory
// ("/branches/<16 hex digits>/..."); nothing for every other path.
[[nodiscard]] std::optional<std::string_view> branch_of_path(std::string_view path_bytes);
// The same, the branch directory itself included.
[[nodiscard]] std::optional<std::string_view> branch_holding(std::string_view path_bytes);

// The directory of the default branch. The root shows that branch's tree
// too, so every object of it has two paths, and two identities.
inline constexpr std::string_view kDefaultBranchDirectory = "/branches/0000000000000000";

// Whether `path_bytes` is the default branch's directory or lies below it.
[[nodiscard]] bool in_default_branch_directory(std::string_view path_bytes);
// The other path of the object at `path_bytes`: its path from the root for
// one in the default branch's directory ("/" for that directory), and its
// path in that directory for one the root shows; nothing for "/branches",
// what other branches show, and the control items.
[[nodiscard]] std::optional<std::string> other_path_of_root_tree(std::string_view path_bytes);

class ItemIdentities {
 public:
  // The identity of the object of `type` the engine calls `node_id` at
  // `path_bytes`; the same pair always gets the same identity.
  [[nodiscard]] std::uint64_t identity_for(std::string_view path_bytes, std::uint64_t node_id,
                                           qv_platform::fskit::ItemType type);
  // The identity already issued for the directory `node_id` at
  // `path_bytes`; nothing when none was, and so the kernel was never given one.
  [[nodiscard]] std::optional<std::uint64_t> issued_identity(std::string_view path_bytes,
                                                             std::uint64_t node_id) const;
  // The same for the directory `node_id` shown in the default branch's
  // directory, without its path.
  [[nodiscard]] std::optional<std::uint64_t> issued_in_default_branch(std::uint64_t node_id) const;
  // The engine's id of the object an issued `identity` stands for; nothing
  // for an identity this never issued.
  [[nodiscard]] std::optional<std::uint64_t> node_of(std::uint64_t identity) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t, std::less<>> issued_;
  std::unordered_map<std::uint64_t, std::uint64_t> nodes_;  // issued identity to node id
  std::uint64_t next_ = kFirstIssuedIdentity;
};

}  // namespace quorvelfs_fskit
