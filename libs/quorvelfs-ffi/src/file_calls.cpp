// Registering callers, and the files they open, read, write and close.

#include <span>
#include <string_view>

#include "c_call.hpp"
#include "open_options.hpp"
#include "quorvelfs_ffi/branch_path.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::FsResult;
using quorvelfs_core::OpenOptions;
using quorvelfs_core::vfs::Caller;
using quorvelfs_core::vfs::HandleId;

// A path below a branch directory opens in that branch, whatever branch
// the caller is bound to; `create` chooses between making and opening.
FsResult<HandleId> open_path(FsCore& engine, std::uint32_t pid, std::string_view path,
                             const OpenOptions& options) {
  const BranchPath classified = resolve_branch_path(path);
  // Caller and target path must switch together: the rest of a branch path has meaning only in
  // that branch, while any other path goes whole to a caller named by pid alone.
  const Caller caller = classified.in_branch() ? Caller(pid, classified.branch) : Caller(pid);
  const std::string_view target = classified.in_branch() ? classified.rest : path;
  return options.create ? engine.create(caller, target, options)
                        : engine.open(caller, target, options);
}

// Writes out_file only for an opened file; a failure becomes a result code and leaves it as it
// was.
std::int32_t hand_over(const FsResult<HandleId>& opened, std::uint64_t* out_file) {
  if (!opened)
    return fs_error_to_qf_result(opened.error());
  *out_file = *opened;
  return kQfSuccess;
}

// The count fits 32 bits as long as the engine moves no more than it was offered, since qf_read
// and qf_write size their views by a 32-bit length. A count below that length is still a success,
// so callers must look at out_count.
std::int32_t hand_over_count(const FsResult<std::size_t>& moved, std::uint32_t* out_count) {
  if (!moved)
    return fs_error_to_qf_result(moved.error());
  *out_count = static_cast<std::uint32_t>(*moved);
  return kQfSuccess;
}

// The open calls' checks in their order: pointers and texts, then the
// options' JSON, then the engine.
template <class Opener>
std::int32_t open_call(EngineHandle handle, std::initializer_list<const char*> texts,
                       const char* options_json, std::uint64_t* out_file,
                       Opener&& opener) noexcept {
  // The boundary encloses the whole body because the options are parsed before on_engine is
  // reached. The function is noexcept, so an exception escaping it would end the process.
  return c_boundary([&]() -> std::int32_t {
    if (const std::int32_t failed = check_arguments(texts, {out_file}); failed != kQfSuccess)
      return failed;
    // Options that cannot be read give kQfInvalid even when the handle is unknown too, as the
    // engine has not been looked for yet.
    const auto options = open_options_from_json(options_json);
    if (!options)
      return kQfInvalid;
    return on_engine(handle,
                     [&](FsCore& engine) { return hand_over(opener(engine, *options), out_file); });
  });
}

}  // namespace
}  // namespace quorvelfs_ffi

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_register_process(uint64_t handle, uint32_t pid, uint32_t parent_pid,
                                       uint32_t uid, uint32_t gid, uint32_t* out_pid) {
  // The gid is passed twice, as the process's group and as the sole entry of its group list.
  return engine_call(handle, {}, {out_pid}, [&](FsCore& engine) {
    // The parent is the key under which a new process inherits a binding.
    *out_pid = engine.register_process_with_groups(pid, parent_pid, uid, gid, {gid});
    return kQfSuccess;
  });
}

extern "C" int32_t qf_open(uint64_t handle, uint32_t pid, const char* path,
                           const char* options_json, uint64_t* out_file) {
  // options_json is also among the checked texts because open_call parses it right after that
  // check.
  return open_call(handle, {path, options_json}, options_json, out_file,
                   [&](FsCore& engine, const OpenOptions& options) {
                     return open_path(engine, pid, path, options);
                   });
}

extern "C" int32_t qf_open_by_id(uint64_t handle, uint32_t pid, uint64_t node_id,
                                 const char* options_json, uint64_t* out_file) {
  // `create` travels inside the options: an id names an existing node.
  return open_call(handle, {options_json}, options_json, out_file,
                   [&](FsCore& engine, const OpenOptions& options) {
                     // There is no path to classify here, so the caller carries no branch of its
                     // own.
                     return engine.open_by_id(Caller(pid), node_id, options);
                   });
}

extern "C" int32_t qf_read(uint64_t handle, uint32_t pid, uint64_t file, uint64_t offset,
                           uint8_t* buffer, uint32_t length, uint32_t* out_read) {
  return engine_call(handle, {}, {buffer, out_read}, [&](FsCore& engine) {
    // A view of the caller's own memory, not a copy: the engine reads straight into it, so the
    // buffer must hold length bytes.
    const std::span<char> into(reinterpret_cast<char*>(buffer), length);
    return hand_over_count(engine.read(pid, file, offset, into), out_read);
  });
}

extern "C" int32_t qf_write(uint64_t handle, uint32_t pid, uint64_t file, uint64_t offset,
                            const uint8_t* data, uint32_t length, uint32_t* out_written) {
  return engine_call(handle, {}, {data, out_written}, [&](FsCore& engine) {
    // The length is given explicitly, so zero bytes in the data are written like any others.
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    return hand_over_count(engine.write(pid, file, offset, bytes), out_written);
  });
}

// Closing takes no path: pid and file alone tell the engine what to close.
extern "C" int32_t qf_close(uint64_t handle, uint32_t pid, uint64_t file) {
  return engine_call(handle, {}, {},
                     [&](FsCore& engine) { return result_code(engine.close(pid, file)); });
}
