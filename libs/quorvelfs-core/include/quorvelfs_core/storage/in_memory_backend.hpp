#pragma once
// Contents held in memory under an optional capacity ceiling. No content may
// reach past the largest file offset (2^63 - 1, FileTooLarge): holes are
// free, so a file with a byte at 1 TiB costs one page, and no host program
// can name a position beyond. Holes cost no memory (contents are kept
// sparsely), and the ceiling counts only the bytes kept: a file grown by a
// truncation costs nothing until it is written, as on a disk. An allocation
// (fallocate) keeps zeros for its range, so its later writes have room.
// Running out of memory is reported as NoSpace.

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "quorvelfs_core/storage/backend.hpp"
#include "quorvelfs_core/storage/sparse_bytes.hpp"

namespace quorvelfs_core::storage {

class InMemoryBackend final : public StorageBackend {
 public:
  // Offsets, ends and sizes equal to this are accepted; one more is refused.
  static constexpr std::uint64_t kMaxContentBytes = std::numeric_limits<std::int64_t>::max();

  explicit InMemoryBackend(std::optional<std::uint64_t> capacity = std::nullopt)
      : capacity_(capacity) {}

  FsResult<std::size_t> read(ContentId content, std::uint64_t offset,
                             std::span<char> buffer) override;
  FsResult<std::size_t> write(ContentId content, std::uint64_t offset,
                              std::string_view bytes) override;
  FsResult<void> truncate(ContentId content, std::uint64_t size) override;
  FsResult<ContentId> allocate(std::string_view bytes) override;
  FsResult<ContentId> clone_cow(ContentId content) override;
  FsResult<void> release(ContentId content) override;
  std::optional<std::uint64_t> usage_bytes() const override;
  std::optional<std::uint64_t> capacity_bytes() const override;
  FsResult<void> set_capacity_bytes(std::optional<std::uint64_t> capacity) override;
  FsResult<void> fallocate(ContentId content, bool punch_hole, std::uint64_t offset,
                           std::uint64_t length) override;
  FsResult<std::uint64_t> copy_range(ContentId source, std::uint64_t source_offset,
                                     ContentId destination, std::uint64_t destination_offset,
                                     std::uint64_t length) override;
  FsResult<void> seal(ContentId content) override;

  // Takes the next id; ids are never reused, also when the caller then fails.
  ContentId get_next_id();

 private:
  using Buffer = SparseBytes;

  // Accounts `growth` more bytes; called with `usage_mutex_` held.
  FsResult<void> reserve_growth(std::uint64_t growth);
  void give_back(std::uint64_t bytes);
  // Runs `change` on `buffer` once the storage it adds, `growth`, is
  // reserved, and gives back whatever storage the change freed; NoSpace
  // (also for memory running out) leaves the buffer unchanged. Called with
  // `contents_mutex_` held.
  template <class Change>
  FsResult<void> change_storage(Buffer& buffer, std::uint64_t growth, Change&& change);
  // Stores `bytes` at `offset` of `buffer`, growing it to `end` (a hole
  // between).
  FsResult<void> store_at(Buffer& buffer, std::uint64_t offset, std::string_view bytes,
                          std::uint64_t end);
  // Stores what `make` builds under `id`, reserving `size` bytes for it.
  FsResult<void> store_new(ContentId id, std::uint64_t size, const std::function<Buffer()>& make);

  // Lock order: contents, usage, capacity. The next-id lock is taken alone.
  mutable std::mutex contents_mutex_;
  std::unordered_map<ContentId, Buffer> contents_;
  mutable std::mutex usage_mutex_;
  std::uint64_t usage_ = 0;
  mutable std::mutex capacity_mutex_;
  std::optional<std::uint64_t> capacity_;
  std::mutex next_id_mutex_;
  ContentId next_id_ = 1;
};

}  // namespace quorvelfs_core::storage
