/*
 * Gives the extension one abstract object through which it drives the engine. A volume's calls
 * start with `fs_create`, whose handle the others take, and most also carry the registered pid the
 * engine judges permissions by. An object is named by a whole path, by the file number an open
 * call gave out, or by a directory id and a name. Except for `capacity_bytes`, each call returns a
 * result code and hands its data back through pointers the caller supplies.
 */
#pragma once
// The engine's C interface as the extension calls it: one virtual per `qf_*`
// function, with the same arguments and result code. The extension reaches
// the engine only through this seam, so tests can count calls and fail or
// script any one of them over a real engine.

#include <cstdint>

namespace quorvelfs_fskit {

// One device extent of a block map (QfBlockExtent).
struct BlockExtent {
  std::uint64_t device_offset = 0;
  std::uint64_t length = 0;
  // Compares both fields, so extents covering the same bytes but split differently are unequal:
  // {0, 4096} followed by {4096, 4096} does not match a single {0, 8192}.
  friend bool operator==(const BlockExtent&, const BlockExtent&) = default;
};

// What a call on a name in a directory known by its id answers where the
// engine takes the request by path only; the caller then makes it by path.
inline constexpr std::int32_t kTakenByPathOnly = 95;

// An implementation must override every pure virtual, while the four `_in` calls have bodies and
// may be left alone. A new call added as pure breaks each implementation, test doubles included,
// until they define it.
class CoreCalls {
 public:
  // Virtual so that an implementation deleted through a `CoreCalls` pointer runs its own
  // destructor.
  virtual ~CoreCalls() = default;

  // The one call that takes no handle, since it produces it. The handle comes back through
  // `out_handle` because the return value is taken by the result code.
  virtual std::int32_t fs_create(const char* config_json, std::uint64_t* out_handle) = 0;
  virtual std::int32_t fs_destroy(std::uint64_t handle) = 0;
  virtual std::int32_t getattr(std::uint64_t handle, std::uint32_t pid, const char* path,
                               std::uint8_t* buffer, std::uint64_t buffer_size) = 0;
  // The one call that also gives the parent's id; `lookup` gives the object's own id together with
  // its attributes.
  virtual std::int32_t resolve_id(std::uint64_t handle, std::uint32_t pid, const char* path,
                                  std::uint64_t* out_id, std::uint64_t* out_parent_id) = 0;
  virtual std::int32_t lookup(std::uint64_t handle, std::uint32_t pid, const char* path,
                              std::uint8_t* buffer, std::uint64_t buffer_size,
                              std::uint64_t* out_id) = 0;
  // `used_length` tells how much of the buffer holds entries, apart from the result code. A
  // listing too big for its buffer is made again in a larger one, and
  // `QuorvelFsItem::listing_bytes` keeps the size to start from next time.
  virtual std::int32_t readdir_entries(std::uint64_t handle, std::uint32_t pid, const char* path,
                                       std::uint8_t* buffer, std::uint64_t buffer_size,
                                       std::uint64_t* used_length) = 0;
  // There is no length result here, unlike `readdir_entries`, so the caller learns the target's
  // extent from the buffer alone.
  virtual std::int32_t readlink(std::uint64_t handle, std::uint32_t pid, const char* path,
                                std::uint8_t* buffer, std::uint64_t buffer_size) = 0;
  virtual std::int32_t open(std::uint64_t handle, std::uint32_t pid, const char* path,
                            const char* options_json, std::uint64_t* out_file) = 0;
  // `node_id` is the engine's own id. An identity issued by `ItemIdentities`, which starts at
  // 2^62, has to go back through `node_of` before it can be used here.
  virtual std::int32_t open_by_id(std::uint64_t handle, std::uint32_t pid, std::uint64_t node_id,
                                  const char* options_json, std::uint64_t* out_file) = 0;
  // The offset has 64 bits but the length only 32, so one call covers at most 4294967295 bytes and
  // a longer range must be split. The count in `out_read` is separate from the result code, which
  // lets a short read be told from a failed one.
  virtual std::int32_t read(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                            std::uint64_t offset, std::uint8_t* buffer, std::uint32_t length,
                            std::uint32_t* out_read) = 0;
  virtual std::int32_t write(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                             std::uint64_t offset, const std::uint8_t* data, std::uint32_t length,
                             std::uint32_t* out_written) = 0;
  virtual std::int32_t close(std::uint64_t handle, std::uint32_t pid, std::uint64_t file) = 0;
  virtual std::int32_t mkdir(std::uint64_t handle, std::uint32_t pid, const char* path,
                             std::uint32_t mode) = 0;
  // The calls on a name in a directory known by its engine id. An
  // implementation that takes every request by path answers
  // kTakenByPathOnly, as these do.
  virtual std::int32_t getattr_in(std::uint64_t /*handle*/, std::uint32_t /*pid*/,
                                  std::uint64_t /*directory*/, const char* /*name*/,
                                  std::uint8_t* /*buffer*/, std::uint64_t /*buffer_size*/,
                                  std::uint64_t* /*out_id*/) {
    // Returns without touching `buffer` or `out_id`, so the caller must check the code before
    // reading either.
    return kTakenByPathOnly;
  }
  virtual std::int32_t mkdir_in(std::uint64_t /*handle*/, std::uint32_t /*pid*/,
                                std::uint64_t /*directory*/, const char* /*name*/,
                                std::uint32_t /*mode*/, std::uint64_t* /*out_id*/) {
    // Nothing has been made and `out_id` is unset. The path form `mkdir` reports no id, so a
    // caller falling back to it must get the id by another call.
    return kTakenByPathOnly;
  }
  virtual std::int32_t rmdir_in(std::uint64_t /*handle*/, std::uint32_t /*pid*/,
                                std::uint64_t /*directory*/, const char* /*name*/) {
    return kTakenByPathOnly;
  }
  virtual std::int32_t readdir_entries_in(std::uint64_t /*handle*/, std::uint32_t /*pid*/,
                                          std::uint64_t /*directory*/, std::uint8_t* /*buffer*/,
                                          std::uint64_t /*buffer_size*/,
                                          std::uint64_t* /*used_length*/) {
    // `used_length` keeps whatever the caller put there, so it says nothing about the buffer after
    // this answer.
    return kTakenByPathOnly;
  }
  virtual std::int32_t mknod(std::uint64_t handle, std::uint32_t pid, const char* path,
                             std::uint32_t mode, std::uint64_t device) = 0;
  // The target comes first and the new link second. Both are plain strings, so the compiler
  // accepts them swapped.
  virtual std::int32_t symlink(std::uint64_t handle, std::uint32_t pid, const char* target,
                               const char* link_path) = 0;
  virtual std::int32_t link(std::uint64_t handle, std::uint32_t pid, const char* existing_path,
                            const char* new_path) = 0;
  virtual std::int32_t rename(std::uint64_t handle, std::uint32_t pid, const char* source_path,
                              const char* destination_path) = 0;
  virtual std::int32_t unlink(std::uint64_t handle, std::uint32_t pid, const char* path) = 0;
  virtual std::int32_t rmdir(std::uint64_t handle, std::uint32_t pid, const char* path) = 0;
  virtual std::int32_t truncate(std::uint64_t handle, std::uint32_t pid, const char* path,
                                std::uint64_t size) = 0;
  virtual std::int32_t set_mode(std::uint64_t handle, std::uint32_t pid, const char* path,
                                std::uint32_t mode) = 0;
  virtual std::int32_t set_owner(std::uint64_t handle, std::uint32_t pid, const char* path,
                                 std::uint32_t uid, std::uint32_t gid) = 0;
  // Four times of one type in a row: access, modification, change, creation. A swapped pair
  // compiles without complaint.
  virtual std::int32_t set_times(std::uint64_t handle, std::uint32_t pid, const char* path,
                                 std::int64_t access_time, std::int64_t modification_time,
                                 std::int64_t change_time, std::int64_t creation_time) = 0;
  // The calls by file number need no path, which matters for an item whose last name was removed
  // while it is still open: its path then names nothing of it.
  virtual std::int32_t fgetattr(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                                std::uint8_t* buffer, std::uint64_t buffer_size) = 0;
  virtual std::int32_t ftruncate(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                                 std::uint64_t size) = 0;
  virtual std::int32_t fset_mode(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                                 std::uint32_t mode) = 0;
  virtual std::int32_t fset_owner(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                                  std::uint32_t uid, std::uint32_t gid) = 0;
  virtual std::int32_t fset_times(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                                  std::int64_t access_time, std::int64_t modification_time,
                                  std::int64_t change_time, std::int64_t creation_time) = 0;
  virtual std::int32_t xattr_get(std::uint64_t handle, std::uint32_t pid, const char* path,
                                 const char* name, std::uint8_t* buffer, std::uint64_t buffer_size,
                                 std::uint64_t* value_length) = 0;
  virtual std::int32_t xattr_list(std::uint64_t handle, std::uint32_t pid, const char* path,
                                  std::uint8_t* buffer, std::uint64_t buffer_size,
                                  std::uint64_t* used_length) = 0;
  // The value travels with its length, so it may contain zero bytes; the name is a C string and
  // ends at its first one.
  virtual std::int32_t xattr_set(std::uint64_t handle, std::uint32_t pid, const char* path,
                                 const char* name, const std::uint8_t* value,
                                 std::uint64_t value_length) = 0;
  virtual std::int32_t xattr_remove(std::uint64_t handle, std::uint32_t pid, const char* path,
                                    const char* name) = 0;
  // Carries no pid, so anything that depends on which process asked has to be settled before this
  // call.
  virtual std::int32_t control_request(std::uint64_t handle, const std::uint8_t* request,
                                       std::uint64_t request_length, std::uint8_t* response,
                                       std::uint64_t response_capacity,
                                       std::uint64_t* response_length) = 0;
  virtual std::int32_t set_backstore(std::uint64_t handle, const char* device_path,
                                     std::uint64_t block_size) = 0;
  virtual std::int32_t set_backstore_create(std::uint64_t handle, std::uint64_t capacity_bytes,
                                            std::uint64_t block_size) = 0;
  virtual std::int32_t set_backstore_create_in_dir(std::uint64_t handle,
                                                   std::uint64_t capacity_bytes,
                                                   std::uint64_t block_size,
                                                   const char* backing_dir) = 0;
  virtual std::int32_t set_overlay_root(std::uint64_t handle, const char* lower_root) = 0;
  // `out_pid` is the number to pass as `pid` in the other calls. `ProcessRegistry` keeps it per
  // process instance, so an instance is normally registered once, with the user and group it had
  // then.
  virtual std::int32_t register_process(std::uint64_t handle, std::uint32_t pid,
                                        std::uint32_t parent_pid, std::uint32_t uid,
                                        std::uint32_t gid, std::uint32_t* out_pid) = 0;
  virtual std::int32_t stats(std::uint64_t handle, std::uint8_t* record,
                             std::uint64_t record_size) = 0;
  // Returns the value itself, not a result code, so a failure has no separate channel here.
  virtual std::uint64_t capacity_bytes(std::uint64_t handle) = 0;
  virtual std::int32_t set_memory_limit(std::uint64_t handle, std::uint64_t limit_bytes) = 0;
  virtual std::int32_t init_device_allocator(std::uint64_t handle, std::uint64_t capacity_bytes,
                                             std::uint64_t block_size) = 0;
  // One file range may lie in several device extents, hence an array with its capacity and a count
  // in `out_count`; only that many entries are meaningful.
  virtual std::int32_t blockmap_file(std::uint64_t handle, const char* branch, const char* path,
                                     std::uint64_t offset, std::uint64_t length, std::int32_t write,
                                     BlockExtent* extents, std::uint32_t extent_capacity,
                                     std::uint32_t* out_count) = 0;
  // Identifies the range by the same branch, path, offset, length and direction as
  // `blockmap_file`, with no token linking the two calls.
  virtual std::int32_t complete_io(std::uint64_t handle, const char* branch, const char* path,
                                   std::uint64_t offset, std::uint64_t length,
                                   std::int32_t write) = 0;
};

// The calls as the C interface makes them; stateless, shared by every volume.
[[nodiscard]] CoreCalls& c_interface() noexcept;

}  // namespace quorvelfs_fskit
