#include "quorvelfs_core/vfs/handle_shares.hpp"

#include <algorithm>

namespace quorvelfs_core::vfs {
namespace {

constexpr std::uint32_t kRoot = 0;
// What a process is usually started with, assumed when the limit is unknown.
constexpr std::size_t kUsualDescriptorLimit = 1024;

bool is_root(const ShareOwner& owner) {
  return owner == kRoot;
}

}  // namespace

HandleShares HandleShares::for_limits(std::uint32_t per_user,
                                      std::optional<std::size_t> descriptor_limit) {
  const std::size_t limit = descriptor_limit.value_or(kUsualDescriptorLimit);
  // Half of the descriptors go to lower files held open: the held lower
  // directories take an eighth (HeldDirectories::capacity_for), the threads
  // of callers the volume keeps track of up to another, and the last
  // quarter stays for what a request opens for a moment, the storage's
  // files and the kernel device. Of that half, each user (root too) may
  // hold an eighth of the limit, and the users other than root together
  // all but root's eighth: root keeps its own whoever else holds files,
  // and it takes three other users to hold the rest.
  const std::size_t each = std::max<std::size_t>(limit / 8, 1);
  const std::size_t all = limit / 2;
  return {.per_user = per_user,
          .lower_per_user = each,
          .lower_all_others = all > each ? all - each : 0};
}

FsResult<void> HandleUsage::take(const ShareOwner& owner, bool holds_descriptor) {
  Held& held = held_[owner];
  const bool past_share = held.handles >= shares_.per_user;
  const bool past_descriptors =
      holds_descriptor && (held.descriptors >= shares_.lower_per_user ||
                           (!is_root(owner) && others_descriptors_ >= shares_.lower_all_others));
  if (past_share || past_descriptors) {
    if (held.handles == 0)
      held_.erase(owner);
    return std::unexpected(FsErrorKind::TooManyOpenFiles);
  }
  ++held.handles;
  if (holds_descriptor) {
    ++held.descriptors;
    if (!is_root(owner))
      ++others_descriptors_;
  }
  return {};
}

void HandleUsage::give_back(const ShareOwner& owner, bool holds_descriptor) {
  const auto found = held_.find(owner);
  if (found == held_.end())
    return;
  if (holds_descriptor)
    drop_descriptor(owner);
  if (--found->second.handles == 0)
    held_.erase(found);
}

void HandleUsage::drop_descriptor(const ShareOwner& owner) {
  const auto found = held_.find(owner);
  if (found == held_.end() || found->second.descriptors == 0)
    return;
  --found->second.descriptors;
  if (!is_root(owner))
    --others_descriptors_;
}

}  // namespace quorvelfs_core::vfs
