// Kernel-offloaded I/O: where a file range lies on the device before the
// kernel moves its bytes, and the record of a finished transfer. These act
// for the kernel, not for a process, and take the path inside the branch.

#include <algorithm>
#include <optional>
#include <string_view>

#include "c_call.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::BranchId;

constexpr std::string_view kDefaultBranchText = "default";

static_assert(sizeof(QfBlockExtent) == 16, "the kernel reads an extent as two u64s");

// Exactly "default", or a branch id's 16 lowercase digits.
std::optional<BranchId> branch_from_text(std::string_view text) {
  if (text == kDefaultBranchText)
    return BranchId::default_branch();
  const auto parsed = BranchId::parse(text);
  return parsed ? std::optional(*parsed) : std::nullopt;
}

// The offloaded-I/O calls' checks in their order (pointers, the branch
// text, then the path's UTF-8), then `work(engine, branch)`.
template <class Work>
std::int32_t offloaded_call(EngineHandle handle, const char* branch_text, const char* path,
                            std::initializer_list<const void*> pointers, Work&& work) noexcept {
  return c_boundary([&]() -> std::int32_t {
    if (const std::int32_t failed = check_arguments({branch_text, path}, pointers);
        failed != kQfSuccess) {
      return failed;
    }
    const std::optional<BranchId> branch = branch_from_text(branch_text);
    if (!branch)
      return kQfInvalid;
    return on_engine(handle, [&](FsCore& engine) { return work(engine, *branch); });
  });
}

}  // namespace
}  // namespace quorvelfs_ffi

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_blockmap_file(uint64_t handle, const char* branch, const char* path,
                                    uint64_t offset, uint64_t length, int32_t write,
                                    QfBlockExtent* extents, uint32_t extent_capacity,
                                    uint32_t* out_count) {
  return offloaded_call(
      handle, branch, path, {extents, out_count},
      [&](FsCore& engine, BranchId in_branch) -> std::int32_t {
        const auto mapped = engine.blockmap_file(in_branch, path, offset, length, write != 0);
        if (!mapped)
          return fs_error_to_qf_result(mapped.error());
        // The kernel asks again for what does not fit.
        const std::size_t count = std::min<std::size_t>(mapped->size(), extent_capacity);
        for (std::size_t i = 0; i < count; ++i)
          extents[i] = QfBlockExtent{(*mapped)[i].first, (*mapped)[i].second};
        *out_count = static_cast<std::uint32_t>(count);
        return kQfSuccess;
      });
}

extern "C" int32_t qf_complete_io(uint64_t handle, const char* branch, const char* path,
                                  uint64_t offset, uint64_t length, int32_t write) {
  return offloaded_call(handle, branch, path, {}, [&](FsCore& engine, BranchId in_branch) {
    return result_code(engine.complete_io(in_branch, path, offset, length, write != 0));
  });
}
