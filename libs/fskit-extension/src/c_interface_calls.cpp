/*
 * Carries the fskit layer's engine calls over to the engine's C interface. Callers hold a
 * `CoreCalls` reference, and `c_interface()` gives them the one object here that turns each
 * virtual call into the `qf_` function of the same name, with the arguments in the same order and
 * the result handed back unchanged. Nothing is checked, retried or translated on the way, so
 * turning result codes into errors is left to the caller. The block map is the one call that does
 * more: it converts extents between the C record type and the layer's own.
 */
#include <algorithm>
#include <array>

#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_fskit/core_calls.hpp"

namespace quorvelfs_fskit {
namespace {

// Holds no data of its own: the engine is named by the handle passed in with each call, so one
// object serves any number of engines and needs no lock here. `override` on each method makes a
// signature that drifts from `CoreCalls` fail to compile, but parameters of the same type that
// swap places still compile, so their order has to be checked by eye.
class CInterfaceCalls final : public CoreCalls {
 public:
  std::int32_t fs_create(const char* config_json, std::uint64_t* out_handle) override {
    return qf_fs_create(config_json, out_handle);
  }
  std::int32_t fs_destroy(std::uint64_t handle) override { return qf_fs_destroy(handle); }
  // The record arrives as packed bytes, not as a struct: `attributes.cpp` passes a 64-byte buffer
  // and decodes fields up to byte 56, the kind at byte 8 and the mode, unaligned, at byte 9.
  std::int32_t getattr(std::uint64_t handle, std::uint32_t pid, const char* path,
                       std::uint8_t* buffer, std::uint64_t buffer_size) override {
    return qf_getattr(handle, pid, path, buffer, buffer_size);
  }
  std::int32_t resolve_id(std::uint64_t handle, std::uint32_t pid, const char* path,
                          std::uint64_t* out_id, std::uint64_t* out_parent_id) override {
    return qf_resolve_id(handle, pid, path, out_id, out_parent_id);
  }
  // Fills the attribute record and the id in one call, which spares the caller a `getattr`
  // followed by a `resolve_id`, between which the path could come to name something else.
  std::int32_t lookup(std::uint64_t handle, std::uint32_t pid, const char* path,
                      std::uint8_t* buffer, std::uint64_t buffer_size,
                      std::uint64_t* out_id) override {
    return qf_lookup(handle, pid, path, buffer, buffer_size, out_id);
  }
  std::int32_t readdir_entries(std::uint64_t handle, std::uint32_t pid, const char* path,
                               std::uint8_t* buffer, std::uint64_t buffer_size,
                               std::uint64_t* used_length) override {
    return qf_readdir_entries(handle, pid, path, buffer, buffer_size, used_length);
  }
  std::int32_t readlink(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint8_t* buffer, std::uint64_t buffer_size) override {
    return qf_readlink(handle, pid, path, buffer, buffer_size);
  }
  // The file number written to `out_file` is what `read`, `write`, `close` and the calls starting
  // with `f` take as `file`; it belongs to the engine and is not a descriptor of the host.
  std::int32_t open(std::uint64_t handle, std::uint32_t pid, const char* path,
                    const char* options_json, std::uint64_t* out_file) override {
    return qf_open(handle, pid, path, options_json, out_file);
  }
  std::int32_t open_by_id(std::uint64_t handle, std::uint32_t pid, std::uint64_t node_id,
                          const char* options_json, std::uint64_t* out_file) override {
    return qf_open_by_id(handle, pid, node_id, options_json, out_file);
  }
  // Unlike POSIX `read`, the byte count comes back through `out_read` and the return value is a
  // result code. `length` is 32 bits wide while `offset` is 64, so a longer transfer has to be
  // split by the caller.
  std::int32_t read(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                    std::uint64_t offset, std::uint8_t* buffer, std::uint32_t length,
                    std::uint32_t* out_read) override {
    return qf_read(handle, pid, file, offset, buffer, length, out_read);
  }
  std::int32_t write(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                     std::uint64_t offset, const std::uint8_t* data, std::uint32_t length,
                     std::uint32_t* out_written) override {
    return qf_write(handle, pid, file, offset, data, length, out_written);
  }
  std::int32_t close(std::uint64_t handle, std::uint32_t pid, std::uint64_t file) override {
    return qf_close(handle, pid, file);
  }
  std::int32_t mkdir(std::uint64_t handle, std::uint32_t pid, const char* path,
                     std::uint32_t mode) override {
    return qf_mkdir(handle, pid, path, mode);
  }
  std::int32_t mknod(std::uint64_t handle, std::uint32_t pid, const char* path, std::uint32_t mode,
                     std::uint64_t device) override {
    return qf_mknod(handle, pid, path, mode, device);
  }
  // The target comes first and the new link's path second, as in POSIX `symlink`. Both are plain C
  // strings, so swapping them would compile.
  std::int32_t symlink(std::uint64_t handle, std::uint32_t pid, const char* target,
                       const char* link_path) override {
    return qf_symlink(handle, pid, target, link_path);
  }
  std::int32_t link(std::uint64_t handle, std::uint32_t pid, const char* existing_path,
                    const char* new_path) override {
    return qf_link(handle, pid, existing_path, new_path);
  }
  std::int32_t rename(std::uint64_t handle, std::uint32_t pid, const char* source_path,
                      const char* destination_path) override {
    return qf_rename(handle, pid, source_path, destination_path);
  }
  std::int32_t unlink(std::uint64_t handle, std::uint32_t pid, const char* path) override {
    return qf_unlink(handle, pid, path);
  }
  std::int32_t rmdir(std::uint64_t handle, std::uint32_t pid, const char* path) override {
    return qf_rmdir(handle, pid, path);
  }
  // Takes the directory by its number and a single name in it instead of a path. The result must
  // pass through untouched: besides success and errors it may be `kTakenByPathOnly`, which
  // `engine_attributes_in` looks for and answers with no value, so that its caller can go by the
  // path instead.
  std::int32_t getattr_in(std::uint64_t handle, std::uint32_t pid, std::uint64_t directory,
                          const char* name, std::uint8_t* buffer, std::uint64_t buffer_size,
                          std::uint64_t* out_id) override {
    return qf_getattr_in(handle, pid, directory, name, buffer, buffer_size, out_id);
  }
  std::int32_t mkdir_in(std::uint64_t handle, std::uint32_t pid, std::uint64_t directory,
                        const char* name, std::uint32_t mode, std::uint64_t* out_id) override {
    return qf_mkdir_in(handle, pid, directory, name, mode, out_id);
  }
  std::int32_t rmdir_in(std::uint64_t handle, std::uint32_t pid, std::uint64_t directory,
                        const char* name) override {
    return qf_rmdir_in(handle, pid, directory, name);
  }
  std::int32_t readdir_entries_in(std::uint64_t handle, std::uint32_t pid, std::uint64_t directory,
                                  std::uint8_t* buffer, std::uint64_t buffer_size,
                                  std::uint64_t* used_length) override {
    return qf_readdir_entries_in(handle, pid, directory, buffer, buffer_size, used_length);
  }
  std::int32_t truncate(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint64_t size) override {
    return qf_truncate(handle, pid, path, size);
  }
  std::int32_t set_mode(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint32_t mode) override {
    return qf_set_mode(handle, pid, path, mode);
  }
  // Both ids are always sent. The caller puts 4294967295, the largest 32-bit value, in place of an
  // id that is to stay as it is, so a change of group alone arrives as that value and the new gid.
  std::int32_t set_owner(std::uint64_t handle, std::uint32_t pid, const char* path,
                         std::uint32_t uid, std::uint32_t gid) override {
    return qf_set_owner(handle, pid, path, uid, gid);
  }
  // Sets all four times at once, in whole seconds. They are four neighbouring arguments of one
  // type, so their order (access, modification, change, creation) is held by position alone, here
  // and in `fset_times`.
  std::int32_t set_times(std::uint64_t handle, std::uint32_t pid, const char* path,
                         std::int64_t access_time, std::int64_t modification_time,
                         std::int64_t change_time, std::int64_t creation_time) override {
    return qf_set_times(handle, pid, path, access_time, modification_time, change_time,
                        creation_time);
  }
  // Goes by the open file instead of a path, so it does not depend on the name still leading to
  // the same object. `open_file_attributes` keeps a link count of zero from this call, where reads
  // by path raise it to 1.
  std::int32_t fgetattr(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                        std::uint8_t* buffer, std::uint64_t buffer_size) override {
    return qf_fgetattr(handle, pid, file, buffer, buffer_size);
  }
  std::int32_t ftruncate(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                         std::uint64_t size) override {
    return qf_ftruncate(handle, pid, file, size);
  }
  std::int32_t fset_mode(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                         std::uint32_t mode) override {
    return qf_fset_mode(handle, pid, file, mode);
  }
  std::int32_t fset_owner(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                          std::uint32_t uid, std::uint32_t gid) override {
    return qf_fset_owner(handle, pid, file, uid, gid);
  }
  std::int32_t fset_times(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                          std::int64_t access_time, std::int64_t modification_time,
                          std::int64_t change_time, std::int64_t creation_time) override {
    return qf_fset_times(handle, pid, file, access_time, modification_time, change_time,
                         creation_time);
  }
  std::int32_t xattr_get(std::uint64_t handle, std::uint32_t pid, const char* path,
                         const char* name, std::uint8_t* buffer, std::uint64_t buffer_size,
                         std::uint64_t* value_length) override {
    return qf_xattr_get(handle, pid, path, name, buffer, buffer_size, value_length);
  }
  std::int32_t xattr_list(std::uint64_t handle, std::uint32_t pid, const char* path,
                          std::uint8_t* buffer, std::uint64_t buffer_size,
                          std::uint64_t* used_length) override {
    return qf_xattr_list(handle, pid, path, buffer, buffer_size, used_length);
  }
  // The value travels with its length and may therefore hold zero bytes, while the path and the
  // name end at their first one.
  std::int32_t xattr_set(std::uint64_t handle, std::uint32_t pid, const char* path,
                         const char* name, const std::uint8_t* value,
                         std::uint64_t value_length) override {
    return qf_xattr_set(handle, pid, path, name, value, value_length);
  }
  std::int32_t xattr_remove(std::uint64_t handle, std::uint32_t pid, const char* path,
                            const char* name) override {
    return qf_xattr_remove(handle, pid, path, name);
  }
  // Takes no pid, unlike the file calls above. Request and response are byte ranges with explicit
  // lengths, and `response_capacity` is the room offered while `response_length` receives the
  // length.
  std::int32_t control_request(std::uint64_t handle, const std::uint8_t* request,
                               std::uint64_t request_length, std::uint8_t* response,
                               std::uint64_t response_capacity,
                               std::uint64_t* response_length) override {
    return qf_control_request(handle, request, request_length, response, response_capacity,
                              response_length);
  }
  std::int32_t set_backstore(std::uint64_t handle, const char* device_path,
                             std::uint64_t block_size) override {
    return qf_set_backstore(handle, device_path, block_size);
  }
  std::int32_t set_backstore_create(std::uint64_t handle, std::uint64_t capacity_bytes,
                                    std::uint64_t block_size) override {
    return qf_set_backstore_create(handle, capacity_bytes, block_size);
  }
  std::int32_t set_backstore_create_in_dir(std::uint64_t handle, std::uint64_t capacity_bytes,
                                           std::uint64_t block_size,
                                           const char* backing_dir) override {
    return qf_set_backstore_create_in_dir(handle, capacity_bytes, block_size, backing_dir);
  }
  std::int32_t set_overlay_root(std::uint64_t handle, const char* lower_root) override {
    return qf_set_overlay_root(handle, lower_root);
  }
  // The pid to use afterwards is the one written to `out_pid`, a separate result from the `pid`
  // passed in.
  std::int32_t register_process(std::uint64_t handle, std::uint32_t pid, std::uint32_t parent_pid,
                                std::uint32_t uid, std::uint32_t gid,
                                std::uint32_t* out_pid) override {
    return qf_register_process(handle, pid, parent_pid, uid, gid, out_pid);
  }
  std::int32_t stats(std::uint64_t handle, std::uint8_t* record,
                     std::uint64_t record_size) override {
    return qf_stats(handle, record, record_size);
  }
  // Returns the capacity itself, not a result code, so the usual test against 0 for success does
  // not apply to it.
  std::uint64_t capacity_bytes(std::uint64_t handle) override { return qf_capacity_bytes(handle); }
  std::int32_t set_memory_limit(std::uint64_t handle, std::uint64_t limit_bytes) override {
    return qf_set_memory_limit(handle, limit_bytes);
  }
  std::int32_t init_device_allocator(std::uint64_t handle, std::uint64_t capacity_bytes,
                                     std::uint64_t block_size) override {
    return qf_init_device_allocator(handle, capacity_bytes, block_size);
  }
  // `branch` and `path` are the two halves `parse_branch_path` makes: "/branches/b1/src/a.c"
  // arrives as "b1" and "/src/a.c". `write` is an integer flag, as the C interface has no bool
  // here.
  std::int32_t blockmap_file(std::uint64_t handle, const char* branch, const char* path,
                             std::uint64_t offset, std::uint64_t length, std::int32_t write,
                             BlockExtent* extents, std::uint32_t extent_capacity,
                             std::uint32_t* out_count) override {
    // The volume asks for at most 16 at a time; a larger request is served
    // in the same small array, which is all one call can fill anyway.
    std::array<QfBlockExtent, 16> mapped{};
    // The engine must never be told of more room than `mapped` has: a request for 40 extents
    // becomes 16, and one for 5 stays 5, so the caller's own array is not overrun either.
    const std::uint32_t capacity =
        std::min<std::uint32_t>(extent_capacity, static_cast<std::uint32_t>(mapped.size()));
    // A null `extents` is passed on as null, not replaced by the local array, so the engine sees
    // that the caller gave nowhere to put them.
    const std::int32_t result =
        qf_blockmap_file(handle, branch, path, offset, length, write,
                         extents != nullptr ? mapped.data() : nullptr, capacity, out_count);
    // On failure the caller's array is left untouched. Without `out_count` there is no telling how
    // many entries were filled, so nothing is copied then.
    if (result == 0 && extents != nullptr && out_count != nullptr) {
      // Copies field by field, so the two extent types need not share a layout. The loop relies on
      // the engine counting no more extents than the capacity it was given.
      for (std::uint32_t at = 0; at < *out_count; ++at)
        extents[at] = BlockExtent{mapped[at].device_offset, mapped[at].length};
    }
    return result;
  }
  // Takes the same branch, path and range form as `blockmap_file`, and no pid.
  std::int32_t complete_io(std::uint64_t handle, const char* branch, const char* path,
                           std::uint64_t offset, std::uint64_t length,
                           std::int32_t write) override {
    return qf_complete_io(handle, branch, path, offset, length, write);
  }
};

}  // namespace

// Hands out the same object each time. It is built on the first call, which C++ makes safe when
// several threads arrive together, and callers must not delete it.
CoreCalls& c_interface() noexcept {
  static CInterfaceCalls calls;
  return calls;
}

}  // namespace quorvelfs_fskit
