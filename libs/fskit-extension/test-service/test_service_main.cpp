// The service stand-in over the extension, for the tests of a whole mount's
// life: serves the image at the mount point, writes "mounted" once the
// volume answers and "engine <handle> destroyed" when the volume lets its
// engine go, and exits 0 after a clean stop.
//
//   quorvelfs_fskit_test_service <image> <mount point>

#include <cstdio>
#include <string>

#include "quorvelfs_fskit/extension.hpp"
#include "qv_platform/fskit/image_block_device.hpp"
#include "qv_platform/fskit/service.hpp"

namespace {

// The C interface, telling standard output about each engine it destroys.
class ReportingCoreCalls final : public quorvelfs_fskit::CoreCalls {
 public:
  // Prints nothing; the handle the engine writes to out_handle is the number fs_destroy prints
  // when it is later given that handle.
  std::int32_t fs_create(const char* config_json, std::uint64_t* out_handle) override {
    return real().fs_create(config_json, out_handle);
  }
  std::int32_t fs_destroy(std::uint64_t handle) override {
    // The real call comes first, so the line below can't appear while the engine is still being
    // torn down. It is printed whatever the result, which goes back to the caller unchanged.
    const std::int32_t result = real().fs_destroy(handle);
    // The cast matches %llu, since std::uint64_t is unsigned long on some platforms and unsigned
    // long long on others.
    std::printf("engine %llu destroyed\n", static_cast<unsigned long long>(handle));
    // Standard output is fully buffered when it is a pipe or a file, so without the flush a test
    // waiting for this line would not see it until much later.
    std::fflush(stdout);
    return result;
  }
  std::int32_t getattr(std::uint64_t handle, std::uint32_t pid, const char* path,
                       std::uint8_t* buffer, std::uint64_t buffer_size) override {
    return real().getattr(handle, pid, path, buffer, buffer_size);
  }
  std::int32_t resolve_id(std::uint64_t handle, std::uint32_t pid, const char* path,
                          std::uint64_t* out_id, std::uint64_t* out_parent_id) override {
    return real().resolve_id(handle, pid, path, out_id, out_parent_id);
  }
  // Fills the attribute buffer and the id in one call, where getattr and resolve_id answer them
  // separately.
  std::int32_t lookup(std::uint64_t handle, std::uint32_t pid, const char* path,
                      std::uint8_t* buffer, std::uint64_t buffer_size,
                      std::uint64_t* out_id) override {
    return real().lookup(handle, pid, path, buffer, buffer_size, out_id);
  }
  // The buffer's size goes in by value and the length used comes back through used_length, so both
  // must be passed on for the caller to know where the entries end.
  std::int32_t readdir_entries(std::uint64_t handle, std::uint32_t pid, const char* path,
                               std::uint8_t* buffer, std::uint64_t buffer_size,
                               std::uint64_t* used_length) override {
    return real().readdir_entries(handle, pid, path, buffer, buffer_size, used_length);
  }
  // Has no length output, unlike readdir_entries: what the caller learns of the target's size must
  // come from the buffer or the result code.
  std::int32_t readlink(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint8_t* buffer, std::uint64_t buffer_size) override {
    return real().readlink(handle, pid, path, buffer, buffer_size);
  }
  std::int32_t open(std::uint64_t handle, std::uint32_t pid, const char* path,
                    const char* options_json, std::uint64_t* out_file) override {
    return real().open(handle, pid, path, options_json, out_file);
  }
  // Takes a node id where open takes a path; the options and the file handle answered have the
  // same form in both.
  std::int32_t open_by_id(std::uint64_t handle, std::uint32_t pid, std::uint64_t node_id,
                          const char* options_json, std::uint64_t* out_file) override {
    return real().open_by_id(handle, pid, node_id, options_json, out_file);
  }
  // The return value is the result code alone; the number of bytes read comes back through
  // out_read. The offset has 64 bits but the length only 32, so one call covers less than 4 GiB.
  std::int32_t read(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                    std::uint64_t offset, std::uint8_t* buffer, std::uint32_t length,
                    std::uint32_t* out_read) override {
    return real().read(handle, pid, file, offset, buffer, length, out_read);
  }
  std::int32_t write(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                     std::uint64_t offset, const std::uint8_t* data, std::uint32_t length,
                     std::uint32_t* out_written) override {
    return real().write(handle, pid, file, offset, data, length, out_written);
  }
  std::int32_t close(std::uint64_t handle, std::uint32_t pid, std::uint64_t file) override {
    return real().close(handle, pid, file);
  }
  std::int32_t mkdir(std::uint64_t handle, std::uint32_t pid, const char* path,
                     std::uint32_t mode) override {
    return real().mkdir(handle, pid, path, mode);
  }
  std::int32_t mknod(std::uint64_t handle, std::uint32_t pid, const char* path, std::uint32_t mode,
                     std::uint64_t device) override {
    return real().mknod(handle, pid, path, mode, device);
  }
  // The target comes before the path of the new link. Both are plain C strings, so swapping them
  // would still compile and would make the wrong link.
  std::int32_t symlink(std::uint64_t handle, std::uint32_t pid, const char* target,
                       const char* link_path) override {
    return real().symlink(handle, pid, target, link_path);
  }
  std::int32_t link(std::uint64_t handle, std::uint32_t pid, const char* existing_path,
                    const char* new_path) override {
    return real().link(handle, pid, existing_path, new_path);
  }
  // Source first, then destination; here too the compiler can't notice a swap.
  std::int32_t rename(std::uint64_t handle, std::uint32_t pid, const char* source_path,
                      const char* destination_path) override {
    return real().rename(handle, pid, source_path, destination_path);
  }
  std::int32_t unlink(std::uint64_t handle, std::uint32_t pid, const char* path) override {
    return real().unlink(handle, pid, path);
  }
  std::int32_t rmdir(std::uint64_t handle, std::uint32_t pid, const char* path) override {
    return real().rmdir(handle, pid, path);
  }
  std::int32_t truncate(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint64_t size) override {
    return real().truncate(handle, pid, path, size);
  }
  std::int32_t set_mode(std::uint64_t handle, std::uint32_t pid, const char* path,
                        std::uint32_t mode) override {
    return real().set_mode(handle, pid, path, mode);
  }
  std::int32_t set_owner(std::uint64_t handle, std::uint32_t pid, const char* path,
                         std::uint32_t uid, std::uint32_t gid) override {
    return real().set_owner(handle, pid, path, uid, gid);
  }
  // Four times of one type in a row: access, modification, change, creation. Only their order
  // tells them apart, here and in fset_times.
  std::int32_t set_times(std::uint64_t handle, std::uint32_t pid, const char* path,
                         std::int64_t access_time, std::int64_t modification_time,
                         std::int64_t change_time, std::int64_t creation_time) override {
    return real().set_times(handle, pid, path, access_time, modification_time, change_time,
                            creation_time);
  }
  // From here to fset_times the calls name an open file by its handle instead of a path, so they
  // don't depend on the name the file has at that moment.
  std::int32_t fgetattr(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                        std::uint8_t* buffer, std::uint64_t buffer_size) override {
    return real().fgetattr(handle, pid, file, buffer, buffer_size);
  }
  std::int32_t ftruncate(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                         std::uint64_t size) override {
    return real().ftruncate(handle, pid, file, size);
  }
  std::int32_t fset_mode(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                         std::uint32_t mode) override {
    return real().fset_mode(handle, pid, file, mode);
  }
  std::int32_t fset_owner(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                          std::uint32_t uid, std::uint32_t gid) override {
    return real().fset_owner(handle, pid, file, uid, gid);
  }
  std::int32_t fset_times(std::uint64_t handle, std::uint32_t pid, std::uint64_t file,
                          std::int64_t access_time, std::int64_t modification_time,
                          std::int64_t change_time, std::int64_t creation_time) override {
    return real().fset_times(handle, pid, file, access_time, modification_time, change_time,
                             creation_time);
  }
  // The result and value_length must pass through untouched: the volume reads 34 as "buffer too
  // small" and picks the next buffer size from the length. With a 4096-byte buffer and a length of
  // 10000, it tries again with 10000 bytes.
  std::int32_t xattr_get(std::uint64_t handle, std::uint32_t pid, const char* path,
                         const char* name, std::uint8_t* buffer, std::uint64_t buffer_size,
                         std::uint64_t* value_length) override {
    return real().xattr_get(handle, pid, path, name, buffer, buffer_size, value_length);
  }
  // Relies on the same retry as xattr_get, with used_length also marking the end of the packed
  // names.
  std::int32_t xattr_list(std::uint64_t handle, std::uint32_t pid, const char* path,
                          std::uint8_t* buffer, std::uint64_t buffer_size,
                          std::uint64_t* used_length) override {
    return real().xattr_list(handle, pid, path, buffer, buffer_size, used_length);
  }
  // A set without a value arrives here as a null pointer with length 0 and is handed on that way.
  std::int32_t xattr_set(std::uint64_t handle, std::uint32_t pid, const char* path,
                         const char* name, const std::uint8_t* value,
                         std::uint64_t value_length) override {
    return real().xattr_set(handle, pid, path, name, value, value_length);
  }
  // Result 2 has to reach the volume as it is, since the volume turns it into its "no such
  // attribute" error.
  std::int32_t xattr_remove(std::uint64_t handle, std::uint32_t pid, const char* path,
                            const char* name) override {
    return real().xattr_remove(handle, pid, path, name);
  }
  // Request and response are separate byte buffers, each with its own length; response_capacity is
  // the room offered and response_length the part filled.
  std::int32_t control_request(std::uint64_t handle, const std::uint8_t* request,
                               std::uint64_t request_length, std::uint8_t* response,
                               std::uint64_t response_capacity,
                               std::uint64_t* response_length) override {
    return real().control_request(handle, request, request_length, response, response_capacity,
                                  response_length);
  }
  std::int32_t set_backstore(std::uint64_t handle, const char* device_path,
                             std::uint64_t block_size) override {
    return real().set_backstore(handle, device_path, block_size);
  }
  std::int32_t set_backstore_create(std::uint64_t handle, std::uint64_t capacity_bytes,
                                    std::uint64_t block_size) override {
    return real().set_backstore_create(handle, capacity_bytes, block_size);
  }
  std::int32_t set_backstore_create_in_dir(std::uint64_t handle, std::uint64_t capacity_bytes,
                                           std::uint64_t block_size,
                                           const char* backing_dir) override {
    return real().set_backstore_create_in_dir(handle, capacity_bytes, block_size, backing_dir);
  }
  std::int32_t set_overlay_root(std::uint64_t handle, const char* lower_root) override {
    return real().set_overlay_root(handle, lower_root);
  }
  // The process id, parent, user and group are all 32-bit integers, so their order matters; the id
  // to use afterwards comes back through out_pid.
  std::int32_t register_process(std::uint64_t handle, std::uint32_t pid, std::uint32_t parent_pid,
                                std::uint32_t uid, std::uint32_t gid,
                                std::uint32_t* out_pid) override {
    return real().register_process(handle, pid, parent_pid, uid, gid, out_pid);
  }
  // The statistics code passes a 28-byte record and treats a nonzero result as failure, so both
  // the size and the result go through unchanged.
  std::int32_t stats(std::uint64_t handle, std::uint8_t* record,
                     std::uint64_t record_size) override {
    return real().stats(handle, record, record_size);
  }
  // Returns the capacity itself and not a result code, so there is no separate error to report;
  // the statistics code gives 0 and the largest 64-bit value a meaning of their own.
  std::uint64_t capacity_bytes(std::uint64_t handle) override {
    return real().capacity_bytes(handle);
  }
  std::int32_t set_memory_limit(std::uint64_t handle, std::uint64_t limit_bytes) override {
    return real().set_memory_limit(handle, limit_bytes);
  }
  std::int32_t init_device_allocator(std::uint64_t handle, std::uint64_t capacity_bytes,
                                     std::uint64_t block_size) override {
    return real().init_device_allocator(handle, capacity_bytes, block_size);
  }
  // Names the file by branch and path and takes no process id. At most extent_capacity extents fit
  // in the array, and out_count tells how many entries hold an answer.
  std::int32_t blockmap_file(std::uint64_t handle, const char* branch, const char* path,
                             std::uint64_t offset, std::uint64_t length, std::int32_t write,
                             quorvelfs_fskit::BlockExtent* extents, std::uint32_t extent_capacity,
                             std::uint32_t* out_count) override {
    return real().blockmap_file(handle, branch, path, offset, length, write, extents,
                                extent_capacity, out_count);
  }
  // Takes the same branch, path, range and write flag as blockmap_file, but no extents.
  std::int32_t complete_io(std::uint64_t handle, const char* branch, const char* path,
                           std::uint64_t offset, std::uint64_t length,
                           std::int32_t write) override {
    return real().complete_io(handle, branch, path, offset, length, write);
  }

 private:
  // The wrapper has no data of its own: whatever state there is lies behind this reference, so
  // calls made through the wrapper and calls made directly reach the same engines.
  static quorvelfs_fskit::CoreCalls& real() { return quorvelfs_fskit::c_interface(); }
};

}  // namespace

// Exits 2 for wrong arguments, 1 when the image can't be opened or the service fails, and 0 after
// a clean stop, so a test can tell these apart by the code.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <image> <mount point>\n", argv[0]);
    return 2;
  }
  const auto device =
      qv_platform::fskit::ImageBlockDevice::open(qv_platform::posix_host_calls(), argv[1]);
  // Checked before anything is set up, so an image that can't be opened ends the program with a
  // message on standard error and without a "mounted" line.
  if (!device) {
    std::fprintf(stderr, "%s\n", device.error().text().c_str());
    return 1;
  }
  // Declared before the services and the extension because the services refer to this object
  // instead of copying it; locals are destroyed in reverse order, so it outlives both.
  ReportingCoreCalls core;
  quorvelfs_fskit::ExtensionServices services = quorvelfs_fskit::ExtensionServices::production();
  // Replaces only the engine calls and leaves the other production services as they are. It has to
  // come before the extension is built from the services.
  services.core = core;
  quorvelfs_fskit::QuorvelFSKitExtension extension(services);
  qv_platform::fskit::ServiceRequest request;
  // The device was checked above, so taking it out of the result is allowed here and for the name
  // below.
  request.resource = *device;
  request.mount_point = argv[2];
  request.fs_name = (*device)->bsd_name();
  // Captures nothing, so it can't outlive anything it needs. The flush lets a waiting test see the
  // line while the service is still running.
  request.on_mounted = [] {
    std::printf("mounted\n");
    std::fflush(stdout);
  };
  const auto served = qv_platform::fskit::run_service(extension, request);
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().text.c_str());
    return 1;
  }
  // Reached only when run_service reports success. The extension is destroyed after this, so an
  // engine released at that point is reported after "stopped"; the normal exit flushes what is
  // still buffered.
  std::printf("stopped\n");
  return 0;
}
