#pragma once
// The volume's item (QuorvelFsItem): one object per item identifier, with
// the path the C interface receives for it and the attributes it was last
// published with. The identifiers and paths the volume treats specially are
// here too.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvelfs_fskit/identity.hpp"
#include "qv_base/clock.hpp"
#include "qv_platform/fskit/file_name.hpp"
#include "qv_platform/fskit/item.hpp"
#include "qv_platform/fskit/item_attributes.hpp"

namespace quorvelfs_fskit {

inline constexpr std::uint64_t kRootItemId = 2;
inline constexpr std::uint64_t kRootParentId = 1;
inline constexpr std::uint64_t kControlFileItemId = 0xC5C0DE0001;
inline constexpr std::uint64_t kControlDirectoryItemId = 0xC5C0DE0002;
inline constexpr std::string_view kControlDirectoryPath = "/.quorvelfs";
inline constexpr std::string_view kControlFilePath = "/.quorvelfs/control";
// The control file is its owner's, the user who mounted the volume: the
// modes say what the volume enforces (root may drive it too).
inline constexpr std::uint32_t kControlFileMode = 0600;
inline constexpr std::string_view kVolumeName = "QuorvelFS";

// Whether `id` is one of the two control items, which the volume itself
// serves: they are never truncated, given away, removed or renamed.
[[nodiscard]] constexpr bool is_control_item(std::uint64_t id) noexcept {
  return id == kControlFileItemId || id == kControlDirectoryItemId;
}

// An item's path as bytes and as text.
struct ItemPath {
  std::string bytes;  // what the C interface receives
  std::string text;   // the bytes as UTF-8, invalid sequences as U+FFFD

  [[nodiscard]] static ItemPath from_bytes(std::string bytes);
  friend bool operator==(const ItemPath&, const ItemPath&) = default;
};

// The path of `name` in the directory at `directory_path`: one "/" between
// them unless the directory's path is empty or already ends with one.
[[nodiscard]] std::string child_path_bytes(std::string_view directory_path, std::string_view name);

// The current time as an attribute time, nanoseconds kept.
[[nodiscard]] qv_platform::fskit::FsTime attribute_time_now(const qv_base::Clock& clock);

// Operations may rename an item while others read it, so the mutable
// fields sit behind a lock of the item's own; readers get copies.
//
// An item keeps each name it goes by as its directory's item and the last
// name, not as a whole path: a chain of directories then costs each level
// its own name, where whole paths cost the square of the depth, and a
// directory that moves carries every name below it along. A path is put
// together when asked for, one directory at a time, never two of their
// locks held at once.
class QuorvelFsItem final : public qv_platform::fskit::Item {
 public:
  // A new item with path "/" and fresh attributes: file identifier `id`,
  // size, allocated size and flags 0, and every time but the backup time
  // set to now. The operation that made it sets its real path.
  QuorvelFsItem(qv_platform::fskit::FileName name, std::uint64_t id, const qv_base::Clock& clock);
  // Lets go of the directories above it one at a time: the last reference
  // to the bottom of a deep chain would otherwise end each one inside the
  // end of the one below, a call deep per level.
  ~QuorvelFsItem() override;
  QuorvelFsItem(const QuorvelFsItem&) = delete;
  QuorvelFsItem& operator=(const QuorvelFsItem&) = delete;

  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }

  [[nodiscard]] qv_platform::fskit::FileName name() const;
  void set_name(qv_platform::fskit::FileName name);
  [[nodiscard]] ItemPath path() const;
  [[nodiscard]] std::string path_bytes() const;
  // Makes `name` in `directory` the name the item goes by, and one of its
  // names. A file with hard links is published under each of its names in
  // turn; when the name it goes by is removed or given to another file, it
  // goes by another. A name that would make the item a directory of its
  // own ("..", or a directory below it) is kept as a whole path, which it
  // returns: no directory's move carries such a name along, so the volume
  // keeps it where a rename finds it (WholePathNames).
  std::optional<std::string> set_path(const std::shared_ptr<QuorvelFsItem>& directory,
                                      std::string_view name);
  // The same for a whole path, which no directory's move carries along.
  void set_path(ItemPath path);
  // The directory and name the item goes by, where that name is kept in a
  // directory; nothing for a whole path and for a detached item.
  struct NameInDirectory {
    std::shared_ptr<QuorvelFsItem> directory;
    std::string name;
  };
  [[nodiscard]] std::optional<NameInDirectory> name_in_directory() const;
  // Whether `path_bytes` is one of the names the item goes by.
  [[nodiscard]] bool goes_by(std::string_view path_bytes) const;
  // `path_bytes` no longer names the item. It goes by another of its names
  // when it has one; else it is detached.
  void drop_name(std::string_view path_bytes);
  // Every name goes: the tree the item was found in is gone (a deleted
  // branch's) while the kernel still holds it.
  void detach();
  // `name` in `directory` no longer names the item, as drop_name says for
  // its path; false, with nothing changed, when the item goes by no such
  // name.
  bool drop_name_in(const std::shared_ptr<QuorvelFsItem>& directory, std::string_view name);
  // The name kept as the whole path `path_bytes` becomes `moved_to`, as
  // when a directory above it was renamed; false, with nothing changed,
  // when the item goes by no such name. A name kept in a directory moves
  // with it.
  bool move_whole_name(std::string_view path_bytes, std::string moved_to);
  // Whether the item goes by `path_bytes` kept as a whole path.
  [[nodiscard]] bool keeps_whole_name(std::string_view path_bytes) const;
  [[nodiscard]] qv_platform::fskit::ItemAttributes attributes() const;
  void set_attributes(qv_platform::fskit::ItemAttributes attributes);
  // Whether no name of the item is left: its last name was removed, or
  // given to another file by a rename, while the kernel still holds it. Its
  // path then names nothing of it. A lookup that publishes it again under a
  // name attaches it.
  [[nodiscard]] bool detached() const;
  // The control file's pending framed response of each process instance,
  // kept apart so that one process's request never replaces or answers
  // another's, nor a later process's with the same pid; nothing on other
  // items.
  [[nodiscard]] std::optional<std::string> pending_response(const ProcessIdentityKey& caller) const;
  // Stores `frame` for `caller`, or drops its response when there is none.
  void set_pending_response(const ProcessIdentityKey& caller, std::optional<std::string> frame);
  void clear_pending_responses();

  // The bytes this directory's names took when it was last listed. A
  // listing that overflows its buffer is made again in a bigger one, and a
  // big directory is listed once per batch of entries the kernel reads:
  // starting from this size lists it once per batch, not twice.
  [[nodiscard]] std::size_t listing_bytes() const noexcept {
    return listing_bytes_.load(std::memory_order_relaxed);
  }
  void remember_listing_bytes(std::size_t bytes) const noexcept {
    listing_bytes_.store(bytes, std::memory_order_relaxed);
  }

 private:
  // A name the item goes by: `last` in the directory `directory`, or
  // `last` a whole path where there is no directory.
  struct Name {
    std::shared_ptr<QuorvelFsItem> directory;
    std::string last;
  };

  // The path `name` spells, put together from the directories above it.
  [[nodiscard]] static std::string path_of(const Name& name);
  // Whether `item` is `directory` or lies above it.
  [[nodiscard]] bool is_at_or_above(const std::shared_ptr<QuorvelFsItem>& directory) const;
  // The names of every name of the item.
  [[nodiscard]] std::vector<Name> names() const;
  // Makes `name` the one the item goes by.
  void go_by(Name name);
  // Moves the directories of every name of the item into `out`.
  void take_directories(std::vector<std::shared_ptr<QuorvelFsItem>>& out);

  const std::uint64_t id_;
  mutable std::mutex mutex_;
  qv_platform::fskit::FileName name_;
  // The name it goes by, and each other name it goes by.
  Name path_{nullptr, "/"};
  bool path_is_name_ = false;  // a new item's "/" is none until it is given a path
  std::vector<Name> other_names_;
  qv_platform::fskit::ItemAttributes attributes_;
  bool detached_ = false;
  mutable std::atomic<std::size_t> listing_bytes_{0};  // a hint, so outside the lock
  std::unordered_map<ProcessIdentityKey, std::string, ProcessIdentityKeyHash> pending_responses_;
};

// The root directory: identifier 2, parent 1, path "/", owned by 0:0, mode
// 040755, two links, size and allocated size 4096.
[[nodiscard]] std::shared_ptr<QuorvelFsItem> create_root(const qv_base::Clock& clock);

}  // namespace quorvelfs_fskit
