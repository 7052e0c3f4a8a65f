// The calls that replace where an engine keeps file contents, or give it a
// read-only lower tree. Each needs the engine alone: it runs under the
// registry lock while the registry holds the only reference, and answers
// 22 at once, without waiting, while any other call is on the engine.

#include <bit>
#include <string>
#include <string_view>

#include "c_call.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "qv_trace/trace.hpp"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::FsResult;

// What to report of a switch, beside its result.
enum class Diagnostics : std::uint8_t { Quiet, Report };

struct Switch {
  std::string_view call;  // the C function's name, for its events
  Diagnostics diagnostics;
};

// Runs `change(engine)` with the engine alone, after the arguments passed
// their checks.
template <class Change>
std::int32_t exclusive_call(EngineHandle handle, const Switch& which,
                            std::initializer_list<const char*> texts, Change&& change) noexcept {
  return c_boundary([&]() -> std::int32_t {
    if (const std::int32_t failed = check_arguments(texts, {}); failed != kQfSuccess)
      return failed;
    const std::optional<FsResult<void>> changed = engine_registry().with_sole_reference(
        handle, [&](FsCore& engine) { return std::forward<Change>(change)(engine); });
    const bool report = which.diagnostics == Diagnostics::Report;
    if (!changed) {
      if (report) {
        QV_WARN(kTraceTarget,
                std::string(which.call) + ": the handle names no engine, or the engine is in use",
                {"handle", handle});
      }
      return kQfInvalid;
    }
    if (!*changed) {
      if (report) {
        QV_ERROR(kTraceTarget, std::string(which.call) + " failed: " + changed->error().message(),
                 {"handle", handle});
      }
      return fs_error_to_qf_result(changed->error());
    }
    return kQfSuccess;
  });
}

}  // namespace
}  // namespace quorvelfs_ffi

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_set_backstore(uint64_t handle, const char* device_path, uint64_t block_size) {
  // An empty path is the engine's to refuse.
  return exclusive_call(
      handle, {"qf_set_backstore", Diagnostics::Quiet}, {device_path},
      [&](FsCore& engine) { return engine.set_backstore_bump_allocator(device_path, block_size); });
}

extern "C" int32_t qf_set_backstore_create(uint64_t handle, uint64_t capacity_bytes,
                                           uint64_t block_size) {
  return exclusive_call(handle, {"qf_set_backstore_create", Diagnostics::Report}, {},
                        [&](FsCore& engine) {
                          return engine.create_backstore_bump_allocator(capacity_bytes, block_size);
                        });
}

extern "C" int32_t qf_set_backstore_create_in_dir(uint64_t handle, uint64_t capacity_bytes,
                                                  uint64_t block_size, const char* backing_dir) {
  // Refused before the registry is locked: an empty directory would put
  // the backing file in the working directory.
  if (backing_dir != nullptr && *backing_dir == '\0')
    return kQfInvalid;
  return exclusive_call(handle, {"qf_set_backstore_create_in_dir", Diagnostics::Report},
                        {backing_dir}, [&](FsCore& engine) {
                          return engine.create_backstore_bump_allocator_in_dir(
                              capacity_bytes, block_size, backing_dir);
                        });
}

extern "C" int32_t qf_set_overlay_root(uint64_t handle, const char* lower_root) {
  return exclusive_call(handle, {"qf_set_overlay_root", Diagnostics::Quiet}, {lower_root},
                        [&](FsCore& engine) { return engine.set_overlay_root(lower_root); });
}

extern "C" int32_t qf_init_device_allocator(uint64_t handle, uint64_t capacity_bytes,
                                            uint64_t block_size) {
  // Sizes the allocator cannot work with are refused before the engine is
  // touched; the engine then refuses the switch while files hold content,
  // whose ids would name other files' extents in the new store.
  if (capacity_bytes == 0 || !std::has_single_bit(block_size))
    return kQfInvalid;
  return exclusive_call(
      handle, {"qf_init_device_allocator", Diagnostics::Report}, {},
      [&](FsCore& engine) { return engine.set_device_allocator(capacity_bytes, block_size); });
}
