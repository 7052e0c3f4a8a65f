#pragma once
// The item identity the volume publishes for an engine object. The engine's
// node ids are unique within one branch only: a branch made from a snapshot
// shares them with its origin, so one id can name "/f" and
// "/branches/<id>/f". Objects below a branch directory therefore get an
// identity the volume issues, one per (branch, node) pair; objects of the
// default tree keep the engine's id, its root node being the root item.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

class ItemIdentities {
 public:
  // The identity of the object the engine calls `node_id` at `path_bytes`;
  // the same pair always gets the same identity.
  [[nodiscard]] std::uint64_t identity_for(std::string_view path_bytes, std::uint64_t node_id);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t, std::less<>> issued_;
  std::uint64_t next_ = kFirstIssuedIdentity;
};

}  // namespace quorvelfs_fskit
