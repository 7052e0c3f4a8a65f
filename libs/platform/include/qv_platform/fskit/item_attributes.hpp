#pragma once
// The attributes of an item (FSItemAttributes) and the two requests that
// carry them. Every attribute has a validity bit: assigning a value makes
// it valid, and only valid attributes mean anything to the other side. A
// set-attributes request marks the attributes the caller wants changed.

#include <cstdint>
#include <initializer_list>

namespace qv_platform::fskit {

// The validity bit of each attribute, as FSKit numbers them.
enum class AttributeFlag : std::uint32_t {
  type = 0x1,
  mode = 0x2,
  link_count = 0x4,
  uid = 0x8,
  gid = 0x10,
  flags = 0x20,
  size = 0x40,
  alloc_size = 0x80,
  file_id = 0x100,
  parent_id = 0x200,
  access_time = 0x400,
  modify_time = 0x800,
  change_time = 0x1000,
  birth_time = 0x2000,
  backup_time = 0x4000,
  added_time = 0x8000,
};

// A set of attribute flags.
class AttributeSet {
 public:
  constexpr AttributeSet() = default;
  constexpr AttributeSet(std::initializer_list<AttributeFlag> flags) {
    for (const AttributeFlag flag : flags)
      bits_ |= static_cast<std::uint32_t>(flag);
  }
  [[nodiscard]] static constexpr AttributeSet from_bits(std::uint32_t bits) {
    AttributeSet set;
    set.bits_ = bits;
    return set;
  }
  [[nodiscard]] static constexpr AttributeSet all() { return from_bits(0xFFFF); }

  [[nodiscard]] constexpr bool contains(AttributeFlag flag) const {
    return (bits_ & static_cast<std::uint32_t>(flag)) != 0;
  }
  [[nodiscard]] constexpr bool contains_any(AttributeSet other) const {
    return (bits_ & other.bits_) != 0;
  }
  [[nodiscard]] constexpr bool contains_all(AttributeSet other) const {
    return (bits_ & other.bits_) == other.bits_;
  }
  constexpr void insert(AttributeFlag flag) { bits_ |= static_cast<std::uint32_t>(flag); }
  [[nodiscard]] constexpr std::uint32_t bits() const { return bits_; }
  [[nodiscard]] constexpr bool empty() const { return bits_ == 0; }
  friend constexpr bool operator==(AttributeSet, AttributeSet) = default;

 private:
  std::uint32_t bits_ = 0;
};

// FSItemType.
enum class ItemType : std::uint32_t {
  unknown = 0,
  file = 1,
  directory = 2,
  symlink = 3,
  fifo = 4,
  char_device = 5,
  block_device = 6,
  socket = 7,
};

// A point in time as seconds and nanoseconds since 1970 (a timespec).
struct FsTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend constexpr bool operator==(FsTime, FsTime) = default;
};

class ItemAttributes {
 public:
  [[nodiscard]] AttributeSet valid() const { return valid_; }
  [[nodiscard]] bool is_valid(AttributeFlag flag) const { return valid_.contains(flag); }

  // Each getter answers the value last assigned (0 when never assigned);
  // each setter assigns and marks the attribute valid.
  [[nodiscard]] ItemType type() const { return type_; }
  [[nodiscard]] std::uint32_t mode() const { return mode_; }
  [[nodiscard]] std::uint32_t link_count() const { return link_count_; }
  [[nodiscard]] std::uint32_t uid() const { return uid_; }
  [[nodiscard]] std::uint32_t gid() const { return gid_; }
  [[nodiscard]] std::uint32_t flags() const { return flags_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] std::uint64_t alloc_size() const { return alloc_size_; }
  [[nodiscard]] std::uint64_t file_id() const { return file_id_; }
  [[nodiscard]] std::uint64_t parent_id() const { return parent_id_; }
  [[nodiscard]] FsTime access_time() const { return access_time_; }
  [[nodiscard]] FsTime modify_time() const { return modify_time_; }
  [[nodiscard]] FsTime change_time() const { return change_time_; }
  [[nodiscard]] FsTime birth_time() const { return birth_time_; }
  [[nodiscard]] FsTime backup_time() const { return backup_time_; }
  [[nodiscard]] FsTime added_time() const { return added_time_; }

  void set_type(ItemType value) { assign(type_, value, AttributeFlag::type); }
  void set_mode(std::uint32_t value) { assign(mode_, value, AttributeFlag::mode); }
  void set_link_count(std::uint32_t value) {
    assign(link_count_, value, AttributeFlag::link_count);
  }
  void set_uid(std::uint32_t value) { assign(uid_, value, AttributeFlag::uid); }
  void set_gid(std::uint32_t value) { assign(gid_, value, AttributeFlag::gid); }
  void set_flags(std::uint32_t value) { assign(flags_, value, AttributeFlag::flags); }
  void set_size(std::uint64_t value) { assign(size_, value, AttributeFlag::size); }
  void set_alloc_size(std::uint64_t value) {
    assign(alloc_size_, value, AttributeFlag::alloc_size);
  }
  void set_file_id(std::uint64_t value) { assign(file_id_, value, AttributeFlag::file_id); }
  void set_parent_id(std::uint64_t value) { assign(parent_id_, value, AttributeFlag::parent_id); }
  void set_access_time(FsTime value) { assign(access_time_, value, AttributeFlag::access_time); }
  void set_modify_time(FsTime value) { assign(modify_time_, value, AttributeFlag::modify_time); }
  void set_change_time(FsTime value) { assign(change_time_, value, AttributeFlag::change_time); }
  void set_birth_time(FsTime value) { assign(birth_time_, value, AttributeFlag::birth_time); }
  void set_backup_time(FsTime value) { assign(backup_time_, value, AttributeFlag::backup_time); }
  void set_added_time(FsTime value) { assign(added_time_, value, AttributeFlag::added_time); }

  friend bool operator==(const ItemAttributes&, const ItemAttributes&) = default;

 private:
  template <class Value>
  void assign(Value& field, Value value, AttributeFlag flag) {
    field = value;
    valid_.insert(flag);
  }

  AttributeSet valid_;
  ItemType type_ = ItemType::unknown;
  std::uint32_t mode_ = 0;
  std::uint32_t link_count_ = 0;
  std::uint32_t uid_ = 0;
  std::uint32_t gid_ = 0;
  std::uint32_t flags_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t alloc_size_ = 0;
  std::uint64_t file_id_ = 0;
  std::uint64_t parent_id_ = 0;
  FsTime access_time_;
  FsTime modify_time_;
  FsTime change_time_;
  FsTime birth_time_;
  FsTime backup_time_;
  FsTime added_time_;
};

// FSItemGetAttributesRequest: the attributes the caller wants.
struct GetAttributesRequest {
  AttributeSet wanted = AttributeSet::all();
};

// FSItemSetAttributesRequest: the new values, valid where the caller wants
// a change, and the attributes the file system reports it consumed.
struct SetAttributesRequest {
  ItemAttributes attributes;
  AttributeSet consumed;
};

}  // namespace qv_platform::fskit
