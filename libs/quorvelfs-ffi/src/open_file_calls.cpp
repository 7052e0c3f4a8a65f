// The attributes of an open file, reached through its engine file handle
// rather than a path: a file removed while open has no path left, yet
// fstat, ftruncate, fchmod, fchown and futimens must still reach it.

#include <array>
#include <cstdint>

#include "c_call.hpp"
#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "quorvelfs_ffi/attribute_record.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_fgetattr(uint64_t handle, uint32_t pid, uint64_t file, uint8_t* buffer,
                               uint64_t buffer_size) {
  const void* sized_buffer = buffer_size == 0 ? nullptr : buffer;
  return engine_call(handle, {}, {sized_buffer}, [&](FsCore& engine) {
    return answer_attributes(engine.getattr_of_open_file(pid, file), buffer, buffer_size);
  });
}

extern "C" int32_t qf_ftruncate(uint64_t handle, uint32_t pid, uint64_t file, uint64_t size) {
  return engine_call(handle, {}, {}, [&](FsCore& engine) {
    return result_code(engine.truncate_open_file(pid, file, size));
  });
}

extern "C" int32_t qf_fset_mode(uint64_t handle, uint32_t pid, uint64_t file, uint32_t mode) {
  return engine_call(handle, {}, {}, [&](FsCore& engine) {
    return result_code(engine.set_mode_of_open_file(pid, file, mode));
  });
}

extern "C" int32_t qf_fset_owner(uint64_t handle, uint32_t pid, uint64_t file, uint32_t uid,
                                 uint32_t gid) {
  return engine_call(handle, {}, {}, [&](FsCore& engine) {
    return result_code(engine.set_owner_of_open_file(pid, file, uid, gid));
  });
}

extern "C" int32_t qf_fset_times(uint64_t handle, uint32_t pid, uint64_t file, int64_t access_time,
                                 int64_t modification_time, int64_t change_time,
                                 int64_t creation_time) {
  quorvelfs_core::vfs::NodeTimes times;
  times.times = {access_time, modification_time, change_time, creation_time};
  return engine_call(handle, {}, {}, [&](FsCore& engine) {
    return result_code(engine.set_times_of_open_file(pid, file, times));
  });
}
