/*
 * Gives items identity numbers that tell the same engine node apart when it is seen through
 * different branches. Paths are sorted by their text: below "/branches/" a 16-character branch
 * name selects a branch, and anything else belongs to the root tree. Root tree nodes use their
 * node id directly, while branch nodes get numbers from a counter, kept in issued_ and, for the
 * way back, in nodes_. Both tables and the counter are guarded by mutex_.
 */
#include "quorvelfs_fskit/item_identities.hpp"

#include <algorithm>

#include "quorvelfs_fskit/item.hpp"

namespace quorvelfs_fskit {
namespace {

constexpr std::string_view kBranchesPrefix = "/branches/";
constexpr std::size_t kBranchTextLength = 16;

bool is_branch_text(std::string_view text) {
  return text.size() == kBranchTextLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

constexpr std::string_view kBranchesDirectory = "/branches";
constexpr std::string_view kControlDirectory = "/.quorvelfs";

// Whether `path` is `directory` or lies below it.
bool at_or_below(std::string_view path, std::string_view directory) {
  // The character after the prefix must be a slash, so "/branchesx" does not lie below
  // "/branches". The sizes are compared first, which keeps the index in range.
  return path.starts_with(directory) &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

}  // namespace

bool in_default_branch_directory(std::string_view path_bytes) {
  return at_or_below(path_bytes, kDefaultBranchDirectory);
}

// Translates between the two paths of one place: "/a" becomes the default branch directory
// followed by "/a", and that path becomes "/a" again. The default branch is tested first, because
// the later test refuses whatever lies in "/branches". Other branches, the control directory and
// relative paths have no second path.
std::optional<std::string> other_path_of_root_tree(std::string_view path_bytes) {
  if (in_default_branch_directory(path_bytes)) {
    const std::string_view below = path_bytes.substr(kDefaultBranchDirectory.size());
    return below.empty() ? std::string("/") : std::string(below);
  }
  if (!path_bytes.starts_with('/') || at_or_below(path_bytes, kBranchesDirectory) ||
      at_or_below(path_bytes, kControlDirectory))
    return std::nullopt;
  return path_bytes == "/" ? std::string(kDefaultBranchDirectory)
                           : std::string(kDefaultBranchDirectory) + std::string(path_bytes);
}

std::optional<std::string_view> branch_of_path(std::string_view path_bytes) {
  if (!path_bytes.starts_with(kBranchesPrefix))
    return std::nullopt;
  const std::string_view below = path_bytes.substr(kBranchesPrefix.size());
  const std::string_view branch = below.substr(0, kBranchTextLength);
  // At least one character must follow the slash, so the branch's own directory, with or without a
  // trailing slash, gives nothing. The size test also guards the index after it. The result is a
  // view into path_bytes and lives no longer than that text.
  if (!is_branch_text(branch) || below.size() <= kBranchTextLength + 1 ||
      below[kBranchTextLength] != '/')
    return std::nullopt;
  return branch;
}

// Unlike branch_of_path, also accepts the branch's own directory, written without a trailing
// slash.
std::optional<std::string_view> branch_holding(std::string_view path_bytes) {
  if (path_bytes.size() == kBranchesPrefix.size() + kBranchTextLength &&
      path_bytes.starts_with(kBranchesPrefix)) {
    const std::string_view branch = path_bytes.substr(kBranchesPrefix.size());
    return is_branch_text(branch) ? std::optional(branch) : std::nullopt;
  }
  return branch_of_path(path_bytes);
}

std::uint64_t ItemIdentities::identity_for(std::string_view path_bytes, std::uint64_t node_id,
                                           qv_platform::fskit::ItemType type) {
  const std::optional<std::string_view> branch = branch_of_path(path_bytes);
  // A file in the default branch shares its number with the same node in the root tree; a
  // directory there gets a number of its own.
  const bool the_roots_own = !branch || (type != qv_platform::fskit::ItemType::directory &&
                                         in_default_branch_directory(path_bytes));
  if (the_roots_own)
    return node_id == kEngineRootNodeId ? kRootItemId : node_id;
  const std::lock_guard lock(mutex_);
  auto key = std::make_pair(std::string(*branch), node_id);
  const auto found = issued_.find(key);
  if (found != issued_.end())
    return found->second;
  // Issued once per branch and node: later calls find it in issued_. Both tables are filled under
  // the same lock, so node_of knows each number that was handed out.
  const std::uint64_t issued = next_++;
  issued_.emplace(std::move(key), issued);
  nodes_.emplace(issued, node_id);
  return issued;
}

// Only looks up: a branch node that identity_for has not numbered yet gives nothing, and no number
// is used up.
std::optional<std::uint64_t> ItemIdentities::issued_identity(std::string_view path_bytes,
                                                             std::uint64_t node_id) const {
  const std::optional<std::string_view> branch = branch_of_path(path_bytes);
  if (!branch)
    return node_id == kEngineRootNodeId ? kRootItemId : node_id;
  const std::lock_guard lock(mutex_);
  const auto found = issued_.find(std::make_pair(std::string(*branch), node_id));
  if (found == issued_.end())
    return std::nullopt;
  return found->second;
}

std::optional<std::uint64_t> ItemIdentities::issued_in_default_branch(std::uint64_t node_id) const {
  const std::string_view branch = kDefaultBranchDirectory.substr(kBranchesPrefix.size());
  const std::lock_guard lock(mutex_);
  const auto found = issued_.find(std::make_pair(std::string(branch), node_id));
  if (found == issued_.end())
    return std::nullopt;
  return found->second;
}

// Covers only numbers taken from the counter; node ids that identity_for passed through are not
// recorded here.
std::optional<std::uint64_t> ItemIdentities::node_of(std::uint64_t identity) const {
  const std::lock_guard lock(mutex_);
  const auto found = nodes_.find(identity);
  if (found == nodes_.end())
    return std::nullopt;
  return found->second;
}

}  // namespace quorvelfs_fskit
