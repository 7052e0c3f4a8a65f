#pragma once
// The items the kernel knows, by inode number, with how many lookups it
// holds on each. The kernel's root inode is the volume's root item, known
// for the whole mount; every other item is held while the kernel counts a
// lookup on it and handed back when the last one is forgotten, so the
// volume can reclaim it. With each item go the names the kernel was given
// it under (directory inode and name), so that what the kernel keeps of a
// name can be withdrawn when the volume changes behind its back. So are the
// names the kernel was told are absent, which it keeps as long.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qv_platform/fskit/item.hpp"

namespace qv_platform::fskit {

class KnownItems {
 public:
  static constexpr std::uint64_t kRootInode = 1;

  explicit KnownItems(std::shared_ptr<Item> root);

  // The item of `inode`, or null when the kernel holds no lookup on it.
  [[nodiscard]] std::shared_ptr<Item> find(std::uint64_t inode) const;
  // A name the kernel keeps: `name` in the directory of inode `directory`.
  struct KernelName {
    std::uint64_t directory = 0;
    std::string name;
    friend bool operator==(const KernelName&, const KernelName&) = default;
  };

  // The kernel took one more lookup of `item` under `inode`, by `name`.
  void remember(std::uint64_t inode, const std::shared_ptr<Item>& item, KernelName name);
  // Whether the kernel holds a lookup on `inode` that it was given by
  // `name` in the directory of inode `directory`.
  [[nodiscard]] bool holds(std::uint64_t inode, std::uint64_t directory,
                           std::string_view name) const;
  // The same, by a name the kernel keeps for no time: nothing of the name
  // needs withdrawing later.
  void remember_unnamed(std::uint64_t inode, const std::shared_ptr<Item>& item);
  // Every inode the kernel holds a lookup on, the root first.
  [[nodiscard]] std::vector<std::uint64_t> inodes() const;
  // The names the kernel was given for the items it still holds, in every
  // directory or in `directory` alone. A name renamed or removed since may
  // be among them; withdrawing it then costs nothing.
  [[nodiscard]] std::vector<KernelName> names() const;
  [[nodiscard]] std::vector<KernelName> names_in(std::uint64_t directory) const;
  // The kernel dropped `count` lookups of `inode`: the item when that was
  // the last of them, else null. The root is never handed back.
  [[nodiscard]] std::shared_ptr<Item> forget(std::uint64_t inode, std::uint64_t count);

  // The kernel is to keep `name` as absent. False when kMostAbsentNames
  // are kept already: the kernel is then not to keep it, so that what a
  // change behind its back withdraws stays bounded. The kernel never says
  // when it lets one go; a name it gets an item for is no longer absent.
  [[nodiscard]] bool remember_absent(KernelName name);
  // The absent names kept, in every directory or in `directory` alone,
  // handed over to be withdrawn: they are kept no longer.
  [[nodiscard]] std::vector<KernelName> take_absent();
  [[nodiscard]] std::vector<KernelName> take_absent_in(std::uint64_t directory);
  // The absent names kept in `directory` that `made`, a name just made
  // there, may now answer to on a volume whose names compare without
  // regard to case, handed over to be withdrawn. Which spellings fold alike
  // is the volume's to say, so beside those alike but for ASCII case, any
  // with a byte past ASCII goes too; `made` itself the kernel drops.
  [[nodiscard]] std::vector<KernelName> take_absent_spellings(std::uint64_t directory,
                                                              std::string_view made);
  static constexpr std::size_t kMostAbsentNames = 65536;

 private:
  struct Known {
    std::shared_ptr<Item> item;
    std::uint64_t lookups = 0;
    std::vector<KernelName> names;
  };

  const std::shared_ptr<Item> root_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Known> items_;
  // Absent names by directory; no directory is kept without one.
  std::map<std::uint64_t, std::set<std::string, std::less<>>> absent_;
  std::size_t absent_count_ = 0;
};

}  // namespace qv_platform::fskit
