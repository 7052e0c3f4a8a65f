// The engine's counters and the ceiling of its content store.

#include <algorithm>
#include <limits>

#include <qv_ssz/ssz.hpp>

#include "c_call.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "qv_trace/trace.hpp"

namespace quorvelfs_ffi {
namespace {

// The packed statistics record: its fields back to back, little-endian,
// which is the layout of a fixed SSZ container.
struct StatsRecord {
  std::uint32_t branches = 0;
  std::uint32_t snapshots = 0;
  std::uint32_t open_handles = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t spilled_bytes = 0;

  static constexpr auto ssz_fields =
      std::tuple{qv_ssz::field("branches", &StatsRecord::branches),
                 qv_ssz::field("snapshots", &StatsRecord::snapshots),
                 qv_ssz::field("open_handles", &StatsRecord::open_handles),
                 qv_ssz::field("memory_bytes", &StatsRecord::memory_bytes),
                 qv_ssz::field("spilled_bytes", &StatsRecord::spilled_bytes)};
};
static_assert(qv_ssz::Codec<StatsRecord>::fixed_size == QF_STATS_SIZE);

// What a store without a ceiling reports as its capacity.
constexpr std::uint64_t kNoCeiling = std::numeric_limits<std::uint64_t>::max();

}  // namespace
}  // namespace quorvelfs_ffi

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_stats(uint64_t handle, uint8_t* record, uint64_t record_size) {
  const void* sized_record = record_size == 0 ? nullptr : record;
  return engine_call(handle, {}, {sized_record}, [&](FsCore& engine) -> std::int32_t {
    if (record_size < QF_STATS_SIZE)
      return kQfInvalid;
    const quorvelfs_core::vfs::FsStats stats = engine.stats();
    const qv_ssz::Bytes packed = qv_ssz::encode(StatsRecord{.branches = stats.branches,
                                                            .snapshots = stats.snapshots,
                                                            .open_handles = stats.open_handles,
                                                            .memory_bytes = stats.memory,
                                                            .spilled_bytes = stats.spilled});
    std::ranges::copy(packed, record);
    return kQfSuccess;
  });
}

extern "C" uint64_t qf_capacity_bytes(uint64_t handle) {
  // Not a result code: 0, a capacity no engine has, says there is none.
  try {
    const std::shared_ptr<FsCore> engine = engine_registry().get_core(handle);
    if (!engine) {
      QV_WARN(kTraceTarget, "qf_capacity_bytes: the handle names no engine", {"handle", handle});
      return 0;
    }
    return engine->storage().capacity_bytes().value_or(kNoCeiling);
  } catch (...) {
    return 0;
  }
}

extern "C" int32_t qf_set_memory_limit(uint64_t handle, uint64_t limit_bytes) {
  return engine_call(handle, {}, {}, [&](FsCore& engine) {
    const std::optional<std::uint64_t> ceiling =
        limit_bytes == 0 ? std::nullopt : std::optional(limit_bytes);
    return result_code(engine.storage().set_capacity_bytes(ceiling));
  });
}
