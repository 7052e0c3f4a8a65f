#include "quorvelfs_fskit/attributes.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <limits>

#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_fskit {

using qv_platform::fskit::AttributeFlag;
using qv_platform::fskit::AttributeSet;
using qv_platform::fskit::error_for_posix;
using qv_platform::fskit::FsResult;
using qv_platform::fskit::FsTime;
using qv_platform::fskit::ItemAttributes;
using qv_platform::fskit::ItemType;
using qv_platform::fskit::SetAttributesRequest;

namespace {

// The engine's packed attribute record (little-endian).
struct AttributeRecord {
  std::uint64_t size = 0;
  std::uint8_t kind = 0;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t link_count = 0;
  std::int64_t access_time = 0;
  std::int64_t modify_time = 0;
  std::int64_t change_time = 0;
  std::int64_t birth_time = 0;
};

// Room for the record the interface writes, and more.
constexpr std::size_t kRecordBufferSize = 64;

template <class Value>
Value little_endian(const std::uint8_t* bytes) {
  std::make_unsigned_t<Value> value = 0;
  for (std::size_t i = sizeof(Value); i-- > 0;)
    value = static_cast<std::make_unsigned_t<Value>>(value << 8 | bytes[i]);
  return static_cast<Value>(value);
}

AttributeRecord decode_record(const std::array<std::uint8_t, kRecordBufferSize>& bytes) {
  return {
      .size = little_endian<std::uint64_t>(&bytes[0]),
      .kind = bytes[8],
      .mode = little_endian<std::uint32_t>(&bytes[9]),
      .uid = little_endian<std::uint32_t>(&bytes[13]),
      .gid = little_endian<std::uint32_t>(&bytes[17]),
      .link_count = little_endian<std::uint32_t>(&bytes[21]),
      .access_time = little_endian<std::int64_t>(&bytes[25]),
      .modify_time = little_endian<std::int64_t>(&bytes[33]),
      .change_time = little_endian<std::int64_t>(&bytes[41]),
      .birth_time = little_endian<std::int64_t>(&bytes[49]),
  };
}

// Every row of the merge, in the order attributes are merged.
using Merge = void (*)(ItemAttributes&, const ItemAttributes&);
struct MergeRow {
  AttributeFlag flag;
  Merge merge;
};
constexpr std::array<MergeRow, 16> kMergeOrder = {{
    {AttributeFlag::uid,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_uid(from.uid()); }},
    {AttributeFlag::gid,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_gid(from.gid()); }},
    {AttributeFlag::type,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_type(from.type()); }},
    {AttributeFlag::mode,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_mode(from.mode()); }},
    {AttributeFlag::link_count,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_link_count(from.link_count()); }},
    {AttributeFlag::flags,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_flags(from.flags()); }},
    {AttributeFlag::size,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_size(from.size()); }},
    {AttributeFlag::alloc_size,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_alloc_size(from.alloc_size()); }},
    {AttributeFlag::file_id,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_file_id(from.file_id()); }},
    {AttributeFlag::parent_id,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_parent_id(from.parent_id()); }},
    {AttributeFlag::access_time,
     [](ItemAttributes& to, const ItemAttributes& from) {
       to.set_access_time(from.access_time());
     }},
    {AttributeFlag::change_time,
     [](ItemAttributes& to, const ItemAttributes& from) {
       to.set_change_time(from.change_time());
     }},
    {AttributeFlag::modify_time,
     [](ItemAttributes& to, const ItemAttributes& from) {
       to.set_modify_time(from.modify_time());
     }},
    {AttributeFlag::added_time,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_added_time(from.added_time()); }},
    {AttributeFlag::birth_time,
     [](ItemAttributes& to, const ItemAttributes& from) { to.set_birth_time(from.birth_time()); }},
    {AttributeFlag::backup_time,
     [](ItemAttributes& to, const ItemAttributes& from) {
       to.set_backup_time(from.backup_time());
     }},
}};

// Whether a read by path failed because the path leads to nothing: no
// object at its end, or a file where it needs a directory.
bool path_names_nothing(const qv_platform::fskit::FsError& error) {
  return error.is_posix() && (error.code == ENOENT || error.code == ENOTDIR);
}

// The owner id that tells the engine to keep the one it has.
constexpr std::uint32_t kKeepOwner = std::numeric_limits<std::uint32_t>::max();

constexpr AttributeSet kTimes = {AttributeFlag::access_time, AttributeFlag::modify_time,
                                 AttributeFlag::change_time, AttributeFlag::birth_time};
// The times a change leaves as they were unless the request gives them.
constexpr AttributeSet kKeptUnlessGiven = {AttributeFlag::access_time, AttributeFlag::modify_time,
                                           AttributeFlag::birth_time};

// Each time of a record, with how it is read and set.
struct TimeRow {
  AttributeFlag flag;
  FsTime (ItemAttributes::*get)() const;
  void (ItemAttributes::*set)(FsTime);
};
constexpr std::array<TimeRow, 4> kTimeRows = {{
    {AttributeFlag::access_time, &ItemAttributes::access_time, &ItemAttributes::set_access_time},
    {AttributeFlag::modify_time, &ItemAttributes::modify_time, &ItemAttributes::set_modify_time},
    {AttributeFlag::change_time, &ItemAttributes::change_time, &ItemAttributes::set_change_time},
    {AttributeFlag::birth_time, &ItemAttributes::birth_time, &ItemAttributes::set_birth_time},
}};

// The request's time where it marks one, else the item's current one.
std::int64_t time_to_set(const ItemAttributes& wanted, const ItemAttributes& current,
                         AttributeFlag flag, FsTime (ItemAttributes::*time)() const) {
  return (wanted.is_valid(flag) ? (wanted.*time)() : (current.*time)()).seconds;
}

// The engine's mode marks every special file a regular one; the kind byte
// tells them apart, so the type bits follow the kind.
std::uint32_t mode_with_kind(std::uint32_t mode, std::uint8_t kind) {
  constexpr std::array<std::uint32_t, 7> kTypeBits = {
      S_IFREG, S_IFDIR, S_IFLNK, S_IFIFO, S_IFCHR, S_IFBLK, S_IFSOCK,
  };
  return (mode & ~std::uint32_t{S_IFMT}) | (kind < kTypeBits.size() ? kTypeBits[kind] : S_IFREG);
}

}  // namespace

ItemType item_type_for_kind(std::uint8_t kind) noexcept {
  constexpr std::array<ItemType, 7> kTypes = {
      ItemType::file,        ItemType::directory,    ItemType::symlink, ItemType::fifo,
      ItemType::char_device, ItemType::block_device, ItemType::socket,
  };
  return kind < kTypes.size() ? kTypes[kind] : ItemType::file;
}

void merge_attributes(ItemAttributes& attributes, const SetAttributesRequest& request) {
  for (const MergeRow& row : kMergeOrder) {
    if (request.attributes.is_valid(row.flag))
      row.merge(attributes, request.attributes);
  }
}

FsResult<ItemAttributes> ItemAttributeOperations::engine_attributes(std::string_view path_bytes) {
  return read_record([&](std::uint32_t pid, std::uint8_t* buffer, std::uint64_t size) {
    return with_null_terminated_c_str(path_bytes, [&](const char* path) {
      return core_.getattr(handle_, pid, path, buffer, size);
    });
  });
}

FsResult<ItemAttributes> ItemAttributeOperations::engine_attributes_and_id(
    std::string_view path_bytes, std::uint64_t& id) {
  return read_record([&](std::uint32_t pid, std::uint8_t* buffer, std::uint64_t size) {
    return with_null_terminated_c_str(path_bytes, [&](const char* path) {
      return core_.lookup(handle_, pid, path, buffer, size, &id);
    });
  });
}

std::optional<FsResult<ItemAttributes>> ItemAttributeOperations::engine_attributes_in(
    std::uint64_t directory, std::string_view name, std::uint64_t& id) {
  bool by_path_only = false;
  auto attributes = read_record([&](std::uint32_t pid, std::uint8_t* buffer, std::uint64_t size) {
    const std::int32_t result = with_null_terminated_c_str(name, [&](const char* c_name) {
      return core_.getattr_in(handle_, pid, directory, c_name, buffer, size, &id);
    });
    by_path_only = result == kTakenByPathOnly;
    return result;
  });
  if (by_path_only)
    return std::nullopt;
  return attributes;
}

FsResult<ItemAttributes> ItemAttributeOperations::open_file_attributes(std::uint64_t open_file) {
  return read_record(
      [&](std::uint32_t pid, std::uint8_t* buffer, std::uint64_t size) {
        return core_.fgetattr(handle_, pid, open_file, buffer, size);
      },
      ZeroLinks::kept);
}

FsResult<ItemAttributes> ItemAttributeOperations::read_record(
    const std::function<std::int32_t(std::uint32_t pid, std::uint8_t* buffer, std::uint64_t size)>&
        c_call,
    ZeroLinks zero_links) {
  const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
  std::array<std::uint8_t, kRecordBufferSize> buffer{};
  const std::int32_t result = c_call(pid, buffer.data(), buffer.size());
  if (auto error = qf_result_to_fskit_error(result))
    return std::unexpected(std::move(*error));
  const AttributeRecord record = decode_record(buffer);
  ItemAttributes attributes;
  attributes.set_type(item_type_for_kind(record.kind));
  const bool kept = zero_links == ZeroLinks::kept && record.link_count == 0;
  attributes.set_link_count(kept || record.link_count > 1 ? record.link_count : 1);
  attributes.set_size(record.size);
  attributes.set_alloc_size(record.size);
  attributes.set_mode(mode_with_kind(record.mode, record.kind));
  attributes.set_uid(record.uid);
  attributes.set_gid(record.gid);
  attributes.set_flags(0);
  attributes.set_file_id(0);
  attributes.set_parent_id(0);
  attributes.set_access_time({record.access_time, 0});
  attributes.set_modify_time({record.modify_time, 0});
  attributes.set_change_time({record.change_time, 0});
  attributes.set_birth_time({record.birth_time, 0});
  return attributes;
}

FsResult<ItemAttributes> ItemAttributeOperations::fetch_attributes_for(
    const QuorvelFsItem& item, std::optional<std::uint64_t> open_file) {
  QV_TRY(processes_.caller_registered_pid());
  auto attributes =
      open_file ? open_file_attributes(*open_file) : engine_attributes(item.path_bytes());
  if (!attributes) {
    // The kernel holds items by the paths they were found at, and a change
    // behind its back (another lower tree, say) can leave such a path
    // naming nothing, or running through a file. The kernel lets go of its
    // names only later, and a process may hold the directory itself:
    // ESTALE has the kernel walk the path afresh and a holder learn the
    // item is gone, where EIO would report a failing device.
    if (!open_file && path_names_nothing(attributes.error()))
      return std::unexpected(error_for_posix(ESTALE));
    return std::unexpected(error_for_posix(EIO));
  }
  const ItemAttributes own = item.attributes();
  // An item the kernel still holds after another process renamed a
  // different object over its name reads that object through its path.
  // Another kind there means the item is gone: ESTALE has the kernel look
  // the path up again, where the other kind's attributes under this item's
  // identity would have it judge the item corrupt and fail every later call
  // on it with EIO.
  if (own.is_valid(AttributeFlag::type) && attributes->type() != own.type())
    return std::unexpected(error_for_posix(ESTALE));
  attributes->set_file_id(own.file_id());
  attributes->set_parent_id(own.parent_id());
  return attributes;
}

FsResult<ItemAttributes> ItemAttributeOperations::get_attributes(
    const QuorvelFsItem& item, std::optional<std::uint64_t> open_file) {
  if (!is_control_item(item.id()))
    return fetch_attributes_for(item, open_file);
  const bool directory = item.id() == kControlDirectoryItemId;
  const ItemAttributes own = item.attributes();
  const FsTime now = attribute_time_now(clock_);
  ItemAttributes attributes;
  attributes.set_type(directory ? ItemType::directory : ItemType::file);
  attributes.set_mode(directory ? (S_IFDIR | 0755) : (S_IFREG | kControlFileMode));
  attributes.set_link_count(directory ? 2 : 1);
  attributes.set_uid(control_owner_.uid);
  attributes.set_gid(control_owner_.gid);
  attributes.set_flags(0);
  attributes.set_size(0);
  attributes.set_alloc_size(0);
  attributes.set_file_id(own.file_id());
  attributes.set_parent_id(own.parent_id());
  attributes.set_access_time(now);
  attributes.set_modify_time(now);
  attributes.set_change_time(now);
  attributes.set_birth_time(now);
  return attributes;
}

FsResult<ItemAttributes> ItemAttributeOperations::set_attributes(
    const SetAttributesRequest& request, const QuorvelFsItem& item,
    std::optional<std::uint64_t> open_file) {
  const ItemAttributes& wanted = request.attributes;
  const std::string path_bytes = item.path_bytes();
  // Each change goes by the item's path, or through the open file when one
  // is given: `by_path(pid, path)` or `by_file(pid, file)`. Each call asks
  // for the caller's registered pid afresh.
  const auto call = [&](auto&& by_path, auto&& by_file) -> FsResult<void> {
    const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
    const std::int32_t result =
        open_file ? by_file(pid, *open_file)
                  : with_null_terminated_c_str(
                        path_bytes, [&](const char* path) { return by_path(pid, path); });
    if (auto error = qf_result_to_fskit_error(result))
      return std::unexpected(std::move(*error));
    return {};
  };

  if (wanted.is_valid(AttributeFlag::size)) {
    QV_TRY(call([&](std::uint32_t pid,
                    const char* path) { return core_.truncate(handle_, pid, path, wanted.size()); },
                [&](std::uint32_t pid, std::uint64_t file) {
                  return core_.ftruncate(handle_, pid, file, wanted.size());
                }));
  }
  if (wanted.is_valid(AttributeFlag::mode)) {
    QV_TRY(call([&](std::uint32_t pid,
                    const char* path) { return core_.set_mode(handle_, pid, path, wanted.mode()); },
                [&](std::uint32_t pid, std::uint64_t file) {
                  return core_.fset_mode(handle_, pid, file, wanted.mode());
                }));
  }
  if (wanted.valid().contains_any({AttributeFlag::uid, AttributeFlag::gid})) {
    // An id the request leaves out is kept, so chgrp never moves the owner.
    const std::uint32_t uid = wanted.is_valid(AttributeFlag::uid) ? wanted.uid() : kKeepOwner;
    const std::uint32_t gid = wanted.is_valid(AttributeFlag::gid) ? wanted.gid() : kKeepOwner;
    QV_TRY(call([&](std::uint32_t pid,
                    const char* path) { return core_.set_owner(handle_, pid, path, uid, gid); },
                [&](std::uint32_t pid, std::uint64_t file) {
                  return core_.fset_owner(handle_, pid, file, uid, gid);
                }));
  }
  if (wanted.valid().contains_any(kTimes)) {
    // The engine sets all four times at once; the access, modification and
    // birth times the request leaves out keep their current values, so
    // `touch -m` moves only the modification time. Setting times changes
    // the object's status, so a change time the request leaves out becomes
    // the present, as `utimensat` promises.
    ItemAttributes current;
    if (!wanted.valid().contains_all(kKeptUnlessGiven))
      current = QV_TRY(fetch_attributes_for(item, open_file));
    current.set_change_time(attribute_time_now(clock_));
    const std::int64_t access =
        time_to_set(wanted, current, AttributeFlag::access_time, &ItemAttributes::access_time);
    const std::int64_t modify =
        time_to_set(wanted, current, AttributeFlag::modify_time, &ItemAttributes::modify_time);
    const std::int64_t change =
        time_to_set(wanted, current, AttributeFlag::change_time, &ItemAttributes::change_time);
    const std::int64_t birth =
        time_to_set(wanted, current, AttributeFlag::birth_time, &ItemAttributes::birth_time);
    QV_TRY(call(
        [&](std::uint32_t pid, const char* path) {
          return core_.set_times(handle_, pid, path, access, modify, change, birth);
        },
        [&](std::uint32_t pid, std::uint64_t file) {
          return core_.fset_times(handle_, pid, file, access, modify, change, birth);
        }));
  }
  return fetch_attributes_for(item, open_file);
}

ItemAttributes ItemAttributeOperations::unlinked_attributes(const QuorvelFsItem& item) const {
  ItemAttributes attributes = item.attributes();
  attributes.set_link_count(0);
  return attributes;
}

ItemAttributes ItemAttributeOperations::set_unlinked_attributes(const SetAttributesRequest& request,
                                                                QuorvelFsItem& item) const {
  const ItemAttributes& wanted = request.attributes;
  ItemAttributes attributes = item.attributes();
  if (wanted.is_valid(AttributeFlag::mode))
    attributes.set_mode((attributes.mode() & ~std::uint32_t{07777}) | (wanted.mode() & 07777));
  if (wanted.is_valid(AttributeFlag::uid))
    attributes.set_uid(wanted.uid());
  if (wanted.is_valid(AttributeFlag::gid))
    attributes.set_gid(wanted.gid());
  // Whole seconds, as the engine keeps every other item's times; a change
  // time the request leaves out becomes the present.
  attributes.set_change_time({attribute_time_now(clock_).seconds, 0});
  for (const TimeRow& row : kTimeRows) {
    if (wanted.is_valid(row.flag))
      (attributes.*row.set)({(wanted.*row.get)().seconds, 0});
  }
  item.set_attributes(attributes);
  return unlinked_attributes(item);
}

}  // namespace quorvelfs_fskit
