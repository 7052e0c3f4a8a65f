/*
 * Builds the statfs answer for a volume and states which volume features it supports. The
 * statistics path fetches a packed record from the engine, decodes it byte by byte, asks for the
 * capacity in a second call and turns both into block and file counts. Its two early exits, for a
 * missing handle and for a failed engine call, answer fixed counts through the same builder as the
 * normal path. Nothing is kept between calls.
 */
#include "quorvelfs_fskit/volume_statistics.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "quorvelfs_fskit/log_targets.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

using qv_platform::fskit::StatFsResult;

namespace {

// The engine's packed statistics record (little-endian, 28 bytes).
struct EngineStatistics {
  // Where 64-bit integers are aligned to 8 bytes, padding follows open_handles and the struct
  // takes 32 bytes, so the 28-byte record must be decoded field by field, not copied over it.
  std::uint32_t branches = 0;
  std::uint32_t snapshots = 0;
  std::uint32_t open_handles = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t spilled_bytes = 0;
};
constexpr std::size_t kStatisticsRecordSize = 28;

template <class Value>
Value little_endian(const std::uint8_t* bytes) {
  Value value = 0;
  // Goes from the last byte to the first, so the bytes 10 27 00 00 (hex) give 0x2710, which is
  // 10000, on a host of either byte order.
  for (std::size_t i = sizeof(Value); i-- > 0;)
    value = static_cast<Value>(value << 8 | bytes[i]);
  return value;
}

EngineStatistics decode(const std::array<std::uint8_t, kStatisticsRecordSize>& bytes) {
  return {little_endian<std::uint32_t>(&bytes[0]), little_endian<std::uint32_t>(&bytes[4]),
          little_endian<std::uint32_t>(&bytes[8]), little_endian<std::uint64_t>(&bytes[12]),
          little_endian<std::uint64_t>(&bytes[20])};
}

StatFsResult counts(std::uint64_t total_blocks, std::uint64_t available_blocks,
                    std::uint64_t total_files, std::uint64_t free_files) {
  return {.type_name = "QuorvelFS",
          .block_size = kStatisticsBlockSize,
          .io_size = kStatisticsBlockSize,
          .total_blocks = total_blocks,
          .available_blocks = available_blocks,
          .free_blocks = available_blocks,
          .total_files = total_files,
          .free_files = free_files};
}

}  // namespace

StatFsResult volume_statistics_of(CoreCalls& core, std::uint64_t core_handle) {
  QV_DEBUG(kVolumeLog, "volumeStatistics");
  if (core_handle == 0) {
    QV_ERROR(kVolumeLog, "volumeStatistics: no core handle available, using defaults");
    // Without a handle the volume looks entirely free; when the engine call fails, further down,
    // it looks full, with zero blocks of any kind.
    return counts(1000000, 1000000, 100000, 100000);
  }
  std::array<std::uint8_t, kStatisticsRecordSize> record{};
  if (const std::int32_t result = core.stats(core_handle, record.data(), record.size());
      result != 0) {
    QV_ERROR(kVolumeLog, "Failed to get QuorvelFS stats, using conservative defaults: error " +
                             std::to_string(result));
    return counts(0, 0, 0, 0);
  }
  const EngineStatistics stats = decode(record);
  QV_DEBUG(kVolumeLog, "QuorvelFS stats: branches=" + std::to_string(stats.branches) +
                           ", snapshots=" + std::to_string(stats.snapshots) +
                           ", open_handles=" + std::to_string(stats.open_handles) +
                           ", memory=" + std::to_string(stats.memory_bytes) +
                           ", spilled=" + std::to_string(stats.spilled_bytes));
  std::uint64_t capacity = core.capacity_bytes(core_handle);
  // Both values are replaced before the arithmetic below: zero would leave no blocks at all, and
  // the largest value would give an absurdly large volume.
  if (capacity == 0 || capacity == UINT64_MAX)
    capacity = kUnlimitedCapacityStandIn;
  // A sum past 64 bits is as full as a volume can be.
  std::uint64_t used = 0;
  if (__builtin_add_overflow(stats.memory_bytes, stats.spilled_bytes, &used))
    used = UINT64_MAX;
  // Widened before the multiplication, which could wrap in 32 bits. 50 open handles give 10000
  // files with 9950 free; 2000 give 20000 with 18000 free. The total is at least ten times the
  // handles, so the free count can't go below zero.
  const std::uint64_t total_files =
      std::max<std::uint64_t>(10 * static_cast<std::uint64_t>(stats.open_handles), 10000);
  // Usage is capped at the capacity, as the unsigned subtraction would otherwise wrap to a huge
  // free space once spilled data outgrows it.
  return counts(capacity / kStatisticsBlockSize,
                (capacity - std::min(used, capacity)) / kStatisticsBlockSize, total_files,
                total_files - stats.open_handles);
}

qv_platform::fskit::VolumeCapabilities supported_capabilities() {
  QV_DEBUG(kVolumeLog, "supportedVolumeCapabilities");
  qv_platform::fskit::VolumeCapabilities capabilities;
  capabilities.supports_hard_links = true;
  capabilities.supports_symbolic_links = true;
  capabilities.supports_persistent_object_ids = false;
  // The flag is a negative: false says that volume sizes are supported, which fits the block
  // counts answered above.
  capabilities.does_not_support_volume_sizes = false;
  capabilities.supports_hidden_files = true;
  capabilities.supports_64bit_object_ids = true;
  return capabilities;
}

}  // namespace quorvelfs_fskit
