// Extended attributes. A path below a branch directory names the object in
// that branch, as it does for every other call on a path.

#include <cstring>
#include <string>

#include "branch_form.hpp"
#include "c_call.hpp"
#include "name_list.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_xattr_get(uint64_t handle, uint32_t pid, const char* path, const char* name,
                                uint8_t* buffer, uint64_t buffer_size, uint64_t* value_length) {
  return engine_call(handle, {path, name}, {buffer, value_length},
                     [&](FsCore& engine) -> std::int32_t {
                       const BranchForm target = branch_form(pid, path);
                       const auto value = engine.xattr_get(target.caller, target.path, name);
                       if (!value)
                         return fs_error_to_qf_result(value.error());
                       *value_length = value->size();
                       // A value cut short would be taken for the whole one.
                       if (value->size() > buffer_size)
                         return kQfTooSmall;
                       std::memcpy(buffer, value->data(), value->size());
                       return kQfSuccess;
                     });
}

extern "C" int32_t qf_xattr_list(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                                 uint64_t buffer_size, uint64_t* used_length) {
  return engine_call(handle, {path}, {buffer, used_length}, [&](FsCore& engine) -> std::int32_t {
    const BranchForm target = branch_form(pid, path);
    const auto names = engine.xattr_list(target.caller, target.path);
    if (!names)
      return fs_error_to_qf_result(names.error());
    return pack_names(*names, buffer, buffer_size, used_length);
  });
}

extern "C" int32_t qf_xattr_set(uint64_t handle, uint32_t pid, const char* path, const char* name,
                                const uint8_t* value, uint64_t value_length) {
  // The value is the caller's until the call returns; the engine keeps a copy.
  const std::string bytes = value == nullptr ? std::string()
                                             : std::string(reinterpret_cast<const char*>(value),
                                                           static_cast<std::size_t>(value_length));
  return engine_call(handle, {path, name}, {}, [&](FsCore& engine) {
    const BranchForm target = branch_form(pid, path);
    return result_code(engine.xattr_set(target.caller, target.path, name, bytes));
  });
}

extern "C" int32_t qf_xattr_remove(uint64_t handle, uint32_t pid, const char* path,
                                   const char* name) {
  return engine_call(handle, {path, name}, {}, [&](FsCore& engine) {
    const BranchForm target = branch_form(pid, path);
    return result_code(engine.xattr_remove(target.caller, target.path, name));
  });
}
