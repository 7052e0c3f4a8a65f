#pragma once
// A twin of the C interface for the extension's tests: every call goes to a
// real engine and is recorded; any call can be made to fail with a chosen
// code, and the statistics, the capacity and the attribute record can be
// scripted.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvelfs_fskit/core_calls.hpp"

namespace quorvelfs_fskit::testing {

enum class Call {
  fs_create,
  fs_destroy,
  getattr,
  resolve_id,
  lookup,
  readdir_entries,
  readlink,
  mkdir,
  mknod,
  symlink,
  link,
  rename,
  unlink,
  rmdir,
  open,
  open_by_id,
  read,
  write,
  close,
  truncate,
  set_mode,
  set_owner,
  set_times,
  fgetattr,
  ftruncate,
  fset_mode,
  fset_owner,
  fset_times,
  xattr_get,
  xattr_list,
  xattr_set,
  xattr_remove,
  control_request,
  set_backstore,
  set_backstore_create,
  set_backstore_create_in_dir,
  set_overlay_root,
  register_process,
  stats,
  capacity_bytes,
  set_memory_limit,
  init_device_allocator,
  blockmap_file,
  complete_io,
  // By a directory's id and one name: `path` records the name, and the
  // first value the directory's id.
  getattr_in,
  mkdir_in,
  rmdir_in,
  // By a directory's id: the first value is that id, the second the buffer's size.
  readdir_entries_in,
};

struct RecordedCall {
  Call call;
  std::uint64_t handle = 0;
  std::uint32_t pid = 0;             // the registered pid passed, where the call takes one
  std::string path;                  // the path passed, where the call takes one
  std::vector<std::int64_t> values;  // the other arguments, in order
  std::string branch = {};           // the branch text passed, where the call takes one
};

class ScriptedCoreCalls final : public CoreCalls {
 public:
  // The next `times` calls of `call` fail with `code` without reaching the engine.
  void fail(Call call, std::int32_t code, int times = 1'000'000);
  // The next listing (readdir_entries, or readdir_entries_in that the
  // engine takes by id) answers that the names need one byte more than its
  // buffer holds (34).
  void script_next_readdir_too_small();
  // The next listing answers id 0 for every entry, as for names the volume
  // must look up one by one.
  void script_next_listing_without_ids();
  void script_stats(std::array<std::uint8_t, 28> record);
  void script_capacity(std::uint64_t bytes);
  // Every getattr, and every lookup the engine answers, answers `record`
  // (the packed attribute record).
  void script_attributes(std::array<std::uint8_t, 60> record);
  // Every blockmap_file answers these extents (as many as fit).
  void script_extents(std::vector<BlockExtent> extents);

  [[nodiscard]] std::vector<RecordedCall> calls() const;
  [[nodiscard]] std::vector<RecordedCall> calls_of(Call call) const;
  void clear_calls();

  std::int32_t fs_create(const char* config_json, std::uint64_t* out_handle) override;
  std::int32_t fs_destroy(std::uint64_t handle) override;
  std::int32_t getattr(std::uint64_t handle, std::uint32_t pid, const char* path,
                       std::uint8_t* buffer, std::uint64_t buffer_size) override;
  std::int32_t resolve_id(std::uint64_t handle, std::uint32_t pid, const char* path,
                          std::uint64_t* out_id, std::uint64_t* out_parent_id) override;
  std::int32_t lookup(std::uint64_t handle, std::uint32_t pid, const char* path,
                      std::uint8_t* buffer, std::uint64_t buffer_size,
                      std::uint64_t* out_id) override;
  std::int32_t readdir_entries(std::uint64_t handle, std::uint32_t pid, const char* path,
                               std::uint8_t* buffer, std::uint64_t buffer_size,
                               std::uint64_t* used_length) override;
  std::int32_t readlink(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint8_t* buffer, std::uint64_t buffer_size) override;
  std::int32_t open(std::uint64_t handle, std::uint32_t pid, const char* path,
                    const char* options_json, std::uint64_t* out_file) override;
  std::int32_t open_by_id(std::uint64_t handle, std::uint32_t pid, std::uint64_t node_id,
                          const char* options_json, std::uint64_t* out_file) override;
  std::int32_t read(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                    std::uint64_t offset, std::uint8_t* buffer, std::uint32_t length,
                    std::uint32_t* out_read) override;
  std::int32_t write(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                     std::uint64_t offset, const std::uint8_t* data, std::uint32_t length,
                     std::uint32_t* out_written) override;
  std::int32_t close(std::uint64_t handle, std::uint32_t pid, std::uint64_t file) override;
  std::int32_t mkdir(std::uint64_t handle, std::uint32_t pid, const char* path,
                     std::uint32_t mode) override;
  std::int32_t getattr_in(std::uint64_t handle, std::uint32_t pid, std::uint64_t directory,
                          const char* name, std::uint8_t* buffer, std::uint64_t buffer_size,
                          std::uint64_t* out_id) override;
  std::int32_t mkdir_in(std::uint64_t handle, std::uint32_t pid, std::uint64_t directory,
                        const char* name, std::uint32_t mode, std::uint64_t* out_id) override;
  std::int32_t readdir_entries_in(std::uint64_t handle, std::uint32_t pid, std::uint64_t directory,
                                  std::uint8_t* buffer, std::uint64_t buffer_size,
                                  std::uint64_t* used_length) override;
  std::int32_t rmdir_in(std::uint64_t handle, std::uint32_t pid, std::uint64_t directory,
                        const char* name) override;
  std::int32_t mknod(std::uint64_t handle, std::uint32_t pid, const char* path, std::uint32_t mode,
                     std::uint64_t device) override;
  std::int32_t symlink(std::uint64_t handle, std::uint32_t pid, const char* target,
                       const char* link_path) override;
  std::int32_t link(std::uint64_t handle, std::uint32_t pid, const char* existing_path,
                    const char* new_path) override;
  std::int32_t rename(std::uint64_t handle, std::uint32_t pid, const char* source_path,
                      const char* destination_path) override;
  std::int32_t unlink(std::uint64_t handle, std::uint32_t pid, const char* path) override;
  std::int32_t rmdir(std::uint64_t handle, std::uint32_t pid, const char* path) override;
  std::int32_t truncate(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint64_t size) override;
  std::int32_t set_mode(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint32_t mode) override;
  std::int32_t set_owner(std::uint64_t handle, std::uint32_t pid, const char* path,
                         std::uint32_t uid, std::uint32_t gid) override;
  std::int32_t set_times(std::uint64_t handle, std::uint32_t pid, const char* path,
                         std::int64_t access_time, std::int64_t modification_time,
                         std::int64_t change_time, std::int64_t creation_time) override;
  std::int32_t fgetattr(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                        std::uint8_t* buffer, std::uint64_t buffer_size) override;
  std::int32_t ftruncate(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                         std::uint64_t size) override;
  std::int32_t fset_mode(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                         std::uint32_t mode) override;
  std::int32_t fset_owner(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                          std::uint32_t uid, std::uint32_t gid) override;
  std::int32_t fset_times(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                          std::int64_t access_time, std::int64_t modification_time,
                          std::int64_t change_time, std::int64_t creation_time) override;
  std::int32_t xattr_get(std::uint64_t handle, std::uint32_t pid, const char* path,
                         const char* name, std::uint8_t* buffer, std::uint64_t buffer_size,
                         std::uint64_t* value_length) override;
  std::int32_t xattr_list(std::uint64_t handle, std::uint32_t pid, const char* path,
                          std::uint8_t* buffer, std::uint64_t buffer_size,
                          std::uint64_t* used_length) override;
  std::int32_t xattr_set(std::uint64_t handle, std::uint32_t pid, const char* path,
                         const char* name, const std::uint8_t* value,
                         std::uint64_t value_length) override;
  std::int32_t xattr_remove(std::uint64_t handle, std::uint32_t pid, const char* path,
                            const char* name) override;
  std::int32_t control_request(std::uint64_t handle, const std::uint8_t* request,
                               std::uint64_t request_length, std::uint8_t* response,
                               std::uint64_t response_capacity,
                               std::uint64_t* response_length) override;
  std::int32_t set_backstore(std::uint64_t handle, const char* device_path,
                             std::uint64_t block_size) override;
  std::int32_t set_backstore_create(std::uint64_t handle, std::uint64_t capacity_bytes,
                                    std::uint64_t block_size) override;
  std::int32_t set_backstore_create_in_dir(std::uint64_t handle, std::uint64_t capacity_bytes,
                                           std::uint64_t block_size,
                                           const char* backing_dir) override;
  std::int32_t set_overlay_root(std::uint64_t handle, const char* lower_root) override;
  std::int32_t register_process(std::uint64_t handle, std::uint32_t pid, std::uint32_t parent_pid,
                                std::uint32_t uid, std::uint32_t gid,
                                std::uint32_t* out_pid) override;
  std::int32_t stats(std::uint64_t handle, std::uint8_t* record,
                     std::uint64_t record_size) override;
  std::uint64_t capacity_bytes(std::uint64_t handle) override;
  std::int32_t set_memory_limit(std::uint64_t handle, std::uint64_t limit_bytes) override;
  std::int32_t init_device_allocator(std::uint64_t handle, std::uint64_t capacity_bytes,
                                     std::uint64_t block_size) override;
  std::int32_t blockmap_file(std::uint64_t handle, const char* branch, const char* path,
                             std::uint64_t offset, std::uint64_t length, std::int32_t write,
                             BlockExtent* extents, std::uint32_t extent_capacity,
                             std::uint32_t* out_count) override;
  std::int32_t complete_io(std::uint64_t handle, const char* branch, const char* path,
                           std::uint64_t offset, std::uint64_t length, std::int32_t write) override;

 private:
  // Records the call; the scripted failure code, if one is due.
  std::optional<std::int32_t> record(RecordedCall call);
  // The answer of `list`, a listing into `buffer`, changed as the scripts
  // due say; one the engine takes only by path is left as it is.
  std::int32_t scripted_listing(std::uint8_t* buffer, std::uint64_t buffer_size,
                                std::uint64_t* used_length,
                                const std::function<std::int32_t()>& list);

  mutable std::mutex mutex_;
  std::vector<RecordedCall> calls_;
  std::map<Call, std::pair<std::int32_t, int>> failures_;
  std::optional<std::array<std::uint8_t, 28>> stats_;
  std::optional<std::uint64_t> capacity_;
  std::optional<std::array<std::uint8_t, 60>> attributes_;
  std::optional<std::vector<BlockExtent>> extents_;
  bool next_readdir_too_small_ = false;
  bool next_listing_without_ids_ = false;
};

}  // namespace quorvelfs_fskit::testing
