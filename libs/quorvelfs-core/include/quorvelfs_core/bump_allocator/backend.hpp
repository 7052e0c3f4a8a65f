#pragma once
// Contents packed into one backing file (or device) mapped whole into
// memory. Space is handed out in whole blocks by a bump pointer and never
// given back: a content that outgrows its run moves to a fresh run and the
// old one stays unused. Every content is one contiguous run, so the backend
// can say where it lies (`get_physical_extent`).
//
// Only the bytes live in the file: the run table and the id counter are in
// memory, so contents end with the backend even though the file stays.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "quorvelfs_core/storage/backend.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::bump_allocator {

// Where one content lives: `reserved` bytes from `offset` (a multiple of the
// block size), of which the first `length` are the content. A content that
// never held bytes has all three 0.
struct Slot {
  std::uint64_t offset = 0;
  std::uint64_t reserved = 0;
  std::uint64_t length = 0;
};

class BumpAllocatorBackend final : public storage::StorageBackend {
 public:
  // Maps the existing file or device at `path` (never created or
  // truncated); its length is the capacity. InvalidArgument for a block
  // size that is 0 or not a power of two, or an empty file; Io when the file
  // cannot be opened, measured or mapped.
  static FsResult<std::shared_ptr<BumpAllocatorBackend>> open(
      const std::filesystem::path& path, std::uint64_t block_size,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());
  // Creates (or truncates) `path` with mode 0600, sizes it to `capacity`
  // and maps it. InvalidArgument for a bad block size or a capacity of 0,
  // both refused before the file is touched; Io for a capacity past the
  // largest signed 64-bit value or a host failure.
  static FsResult<std::shared_ptr<BumpAllocatorBackend>> from_size(
      const std::filesystem::path& path, std::uint64_t capacity, std::uint64_t block_size,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());

  [[nodiscard]] const std::filesystem::path& backing_path() const { return path_; }
  [[nodiscard]] std::uint64_t block_size() const { return block_size_; }
  [[nodiscard]] std::uint64_t capacity() const { return capacity_; }
  // The first byte not yet handed out.
  [[nodiscard]] std::uint64_t bump_offset() const;
  // Hands out `length` rounded up to whole blocks; NoSpace when that would
  // pass the capacity (an end exactly at it fits).
  FsResult<std::uint64_t> reserve(std::uint64_t length);
  ContentId get_next_id();

  FsResult<std::size_t> read(ContentId content, std::uint64_t offset,
                             std::span<char> buffer) override;
  FsResult<std::size_t> write(ContentId content, std::uint64_t offset,
                              std::string_view bytes) override;
  FsResult<void> truncate(ContentId content, std::uint64_t size) override;
  FsResult<ContentId> allocate(std::string_view bytes) override;
  // The clone gets its own run at once; nothing is shared.
  FsResult<ContentId> clone_cow(ContentId content) override;
  // Flushes the whole mapping, whatever the arguments.
  FsResult<void> sync(ContentId content, bool data_only) override;
  FsResult<void> fallocate(ContentId content, bool punch_hole, std::uint64_t offset,
                           std::uint64_t length) override;
  FsResult<std::uint64_t> copy_range(ContentId source, std::uint64_t source_offset,
                                     ContentId destination, std::uint64_t destination_offset,
                                     std::uint64_t length) override;
  FsResult<void> seal(ContentId content) override;
  // (run offset, content length); (0, 0) for a content without bytes.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> get_physical_extent(
      ContentId content) const override;

 private:
  BumpAllocatorBackend(std::filesystem::path path, qv_platform::MemoryMap mapping,
                       std::uint64_t block_size, std::shared_ptr<qv_platform::HostCalls> host);

  [[nodiscard]] std::uint64_t round_up(std::uint64_t length) const;
  [[nodiscard]] char* at(std::uint64_t offset) const;
  // Gives `slot` a run of at least `end` bytes, moving its bytes when the
  // current run is too small; NoSpace leaves it as it was. Called with
  // `slots_mutex_` held.
  FsResult<void> make_room(Slot& slot, std::uint64_t end);
  // Zeros [from, to) of the slot's run.
  void zero(const Slot& slot, std::uint64_t from, std::uint64_t to) const;

  const std::filesystem::path path_;
  const std::shared_ptr<qv_platform::HostCalls> host_;
  const qv_platform::MemoryMap mapping_;
  const std::uint64_t block_size_;
  const std::uint64_t capacity_;

  // Lock order: slots, then bump offset. The next-id lock is taken alone.
  // The slots lock is held while bytes move, so no read sees a half-moved
  // content.
  mutable std::mutex slots_mutex_;
  std::unordered_map<ContentId, Slot> slots_;
  mutable std::mutex bump_mutex_;
  std::uint64_t bump_offset_ = 0;
  std::mutex next_id_mutex_;
  ContentId next_id_ = 1;
};

// Whether `block_size` can be an allocation granule: a power of two above 0.
[[nodiscard]] bool usable_block_size(std::uint64_t block_size);

}  // namespace quorvelfs_core::bump_allocator
