// The calls on a name in a directory known by its id.

#include <optional>
#include <string_view>

#include "c_call.hpp"
#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_ffi/attribute_record.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::BranchId;
using quorvelfs_core::FsResult;
using quorvelfs_core::NodeId;
using quorvelfs_core::vfs::Caller;

// The root shows the "branches" directory whatever its node holds there.
bool names_branches_directory(NodeId directory, std::string_view name) {
  return directory == quorvelfs_core::kRootNodeId && name == "branches";
}

// The code of a request the engine took by node, or 95 where it did not.
template <class T>
std::int32_t code_of(const std::optional<FsResult<T>>& taken) {
  if (!taken)
    return kQfTakenByPathOnly;
  return *taken ? kQfSuccess : fs_error_to_qf_result(taken->error());
}

}  // namespace
}  // namespace quorvelfs_ffi

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_getattr_in(uint64_t handle, uint32_t pid, uint64_t directory,
                                 const char* name, uint8_t* buffer, uint64_t buffer_size,
                                 uint64_t* out_id) {
  const void* sized_buffer = buffer_size == 0 ? nullptr : buffer;
  return engine_call(handle, {name}, {sized_buffer, out_id}, [&](FsCore& engine) -> std::int32_t {
    if (names_branches_directory(directory, name))
      return kQfTakenByPathOnly;
    const auto child = engine.getattr_in(Caller(pid), directory, name);
    if (!child || !*child)
      return code_of(child);
    const std::int32_t answered = answer_attributes((*child)->attributes, buffer, buffer_size);
    if (answered != kQfSuccess)
      return answered;
    // The id qf_resolve_id gives: a copy of a lower object keeps its lower
    // path's, the others their node's.
    const NodeId node = (*child)->node;
    *out_id =
        upper_object_id(BranchId::default_branch(),
                        engine.upper_tree().stable_ino(BranchId::default_branch(), node), node);
    return kQfSuccess;
  });
}

extern "C" int32_t qf_mkdir_in(uint64_t handle, uint32_t pid, uint64_t directory, const char* name,
                               uint32_t mode, uint64_t* out_id) {
  return engine_call(handle, {name}, {out_id}, [&](FsCore& engine) -> std::int32_t {
    if (names_branches_directory(directory, name))
      return kQfTakenByPathOnly;
    const auto made = engine.mkdir_in(Caller(pid), directory, name, mode);
    if (made && *made)
      *out_id = **made;  // a new node copies nothing from the lower layer
    return code_of(made);
  });
}

extern "C" int32_t qf_rmdir_in(uint64_t handle, uint32_t pid, uint64_t directory,
                               const char* name) {
  return engine_call(handle, {name}, {}, [&](FsCore& engine) -> std::int32_t {
    if (names_branches_directory(directory, name))
      return kQfTakenByPathOnly;
    return code_of(engine.rmdir_in(Caller(pid), directory, name));
  });
}
