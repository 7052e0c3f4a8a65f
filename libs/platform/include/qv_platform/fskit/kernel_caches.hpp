#pragma once
// What a volume tells the host's caches when what it shows changes other
// than through the request that names the item: the kernel keeps names,
// attributes and file pages of a mounted volume for a long time and learns
// of a change only from the requests it passes on itself, so a volume whose
// control requests change other items says which.
//
//   class MyVolume : public Volume, public VolumeKernelCaches { ... };
//   caches()->forget_names_in(branches_directory_id);   // after a branch came or went
//   caches()->forget_everything();                      // after the lower tree changed
//
// A volume that shows one tree at two paths, each item with a kernel inode
// of its own per path, keeps the second path out of the kernel's caches
// (VolumeUncachedItems) and withdraws from the first what changes through
// the second, before that change is answered:
//
//   caches()->name_changed_elsewhere(twin_directory_id, name);

#include <cstdint>
#include <memory>
#include <string_view>

#include "qv_platform/fskit/item.hpp"

namespace qv_platform::fskit {

class KernelCaches {
 public:
  virtual ~KernelCaches() = default;

  // Every name, attribute and page the kernel keeps of the volume may be
  // stale. When this returns the kernel asks again, but for names in the
  // directory whose request is being served on this thread (the kernel
  // holds it locked until the answer): those follow as soon as it is
  // answered.
  virtual void forget_everything() = 0;
  // The names in the directory `directory_id` (its file identifier) and the
  // directory's own attributes may be stale, with the same exception.
  virtual void forget_names_in(std::uint64_t directory_id) = 0;

  // Called while serving a request that changed the tree through another
  // path than the one this item shows it by. `name` in the directory
  // `directory_id` was made, removed or renamed: what the kernel keeps of
  // the name, present or absent, and of the directory's attributes and
  // listing, it lets go of before that request is answered, so the change
  // shows through both paths as soon as it returns.
  virtual void name_changed_elsewhere(std::uint64_t directory_id, std::string_view name) = 0;
  // Likewise: the attributes or bytes of the item `item_id` changed.
  virtual void item_changed_elsewhere(std::uint64_t item_id) = 0;
  // A name in the directory `directory_id`, one the kernel keeps nothing of
  // (VolumeUncachedItems), was made, removed or renamed through another
  // path: the listings its open handles read from are made anew at their
  // next rewind, and new handles do not share them.
  virtual void listing_changed_elsewhere(std::uint64_t directory_id) = 0;
};

// The group of a volume that changes items behind the kernel's back: the
// host that mounts it hands over the caches to tell, and takes them back
// (null) before it goes.
class VolumeKernelCaches {
 public:
  virtual ~VolumeKernelCaches() = default;
  virtual void use_kernel_caches(std::shared_ptr<KernelCaches> caches) = 0;
};

// The group of a volume that shows part of its tree at a second path, with
// items of their own there: the kernel keeps nothing of those items (no
// names in them, attributes or file pages) and asks the volume each time,
// so that a change through the first path shows through the second at
// once. What changes through the second path, the volume withdraws from the
// first (KernelCaches::name_changed_elsewhere).
class VolumeUncachedItems {
 public:
  virtual ~VolumeUncachedItems() = default;
  [[nodiscard]] virtual bool kernel_keeps_nothing_of(const Item& item) const = 0;
};

}  // namespace qv_platform::fskit
