/*
 * Stores file contents inside one memory-mapped file and hands out runs of it by moving a single
 * offset forward. Each content id maps to a slot that says where its run starts, how much of it is
 * reserved and how much is in use. A content that outgrows its run is copied to a new one, and the
 * old run is not reused. `open` and `from_size` check their arguments, map the file and build the
 * backend. `slots_mutex_` may be held while `reserve` takes `bump_mutex_`, so the two must not be
 * taken in the opposite order.
 */
#include "quorvelfs_core/bump_allocator/backend.hpp"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../host_errors.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::bump_allocator {
namespace {

namespace fs = std::filesystem;

// File lengths are signed 64-bit numbers to the host, so a larger capacity could not be expressed
// as one.
constexpr std::uint64_t kLargestFileLength =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

FsResult<qv_platform::MemoryMap> map_whole(qv_platform::HostCalls& host, const fs::path& path,
                                           int fd, std::uint64_t length) {
  return naming(path.string(), from_host(host.mmap(fd, static_cast<std::size_t>(length))));
}

}  // namespace

// `round_up` builds its mask from the block size minus one, which works only for powers of two.
// Zero has no bit set and is refused as well.
bool usable_block_size(std::uint64_t block_size) {
  return std::has_single_bit(block_size);
}

// `capacity_` is read from the member because the parameter has been moved from by then, so
// `mapping_` has to be declared before `capacity_`.
BumpAllocatorBackend::BumpAllocatorBackend(fs::path path, qv_platform::MemoryMap mapping,
                                           std::uint64_t block_size,
                                           std::shared_ptr<qv_platform::HostCalls> host)
    : path_(std::move(path)),
      host_(std::move(host)),
      mapping_(std::move(mapping)),
      block_size_(block_size),
      capacity_(mapping_.size()) {}

FsResult<std::shared_ptr<BumpAllocatorBackend>> BumpAllocatorBackend::open(
    const fs::path& path, std::uint64_t block_size, std::shared_ptr<qv_platform::HostCalls> host) {
  if (!usable_block_size(block_size))
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path.string()));
  // The descriptor closes when this function returns; the mapping stays valid without it.
  const qv_base::UniqueFd file = QV_TRY(from_host(host->open(path, O_RDWR)));
  const auto status = QV_TRY(from_host(host->fstat(file.get())));
  const auto length = static_cast<std::uint64_t>(status.st_size);
  // A mapping of length zero is not possible, and there would be no space to hand out.
  if (length == 0)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path.string()));
  qv_platform::MemoryMap mapping = QV_TRY(map_whole(*host, path, file.get(), length));
  return std::shared_ptr<BumpAllocatorBackend>(
      new BumpAllocatorBackend(path, std::move(mapping), block_size, std::move(host)));
}

FsResult<std::shared_ptr<BumpAllocatorBackend>> BumpAllocatorBackend::from_size(
    const fs::path& path, std::uint64_t capacity, std::uint64_t block_size,
    std::shared_ptr<qv_platform::HostCalls> host) {
  if (!usable_block_size(block_size) || capacity == 0)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path.string()));
  if (capacity > kLargestFileLength) {
    return std::unexpected(FsError::io(OsError::custom("capacity " + std::to_string(capacity) +
                                                       " is past the largest file length"))
                               .at(path.string()));
  }
  // The file holds the volume's contents: readable by its owner alone.
  const qv_base::UniqueFd file =
      QV_TRY(from_host(host->open(path, O_RDWR | O_CREAT | O_TRUNC, 0600)));
  // `O_TRUNC` left the file empty, so it has to be extended before use: touching mapped pages past
  // the end of a file raises SIGBUS. The added bytes read as zeros.
  QV_TRY(naming(path.string(), from_host(host->ftruncate(file.get(), capacity))));
  qv_platform::MemoryMap mapping = QV_TRY(map_whole(*host, path, file.get(), capacity));
  return std::shared_ptr<BumpAllocatorBackend>(
      new BumpAllocatorBackend(path, std::move(mapping), block_size, std::move(host)));
}

// ---- Space ---------------------------------------------------------------------------

std::uint64_t BumpAllocatorBackend::round_up(std::uint64_t length) const {
  // Overflow wraps to a small value; `reserve` catches it by comparing.
  return (length + block_size_ - 1) & ~(block_size_ - 1);
}

std::uint64_t BumpAllocatorBackend::bump_offset() const {
  std::lock_guard lock(bump_mutex_);
  return bump_offset_;
}

// Returns the start of a run of whole blocks. With 4096-byte blocks and the offset at 8192, a
// request for 5000 bytes is rounded to 8192, returns 8192 and leaves the offset at 16384. A
// request that does not fit changes nothing, so a smaller one may still succeed.
FsResult<std::uint64_t> BumpAllocatorBackend::reserve(std::uint64_t length) {
  const std::uint64_t rounded = round_up(length);
  // A length within a block of 2^64 wraps to 0, which would otherwise pass as a request for
  // nothing.
  if (rounded < length)
    return std::unexpected(FsErrorKind::NoSpace);
  std::lock_guard lock(bump_mutex_);
  std::uint64_t end = 0;
  if (__builtin_add_overflow(bump_offset_, rounded, &end) || end > capacity_)
    return std::unexpected(FsErrorKind::NoSpace);
  return std::exchange(bump_offset_, end);
}

ContentId BumpAllocatorBackend::get_next_id() {
  std::lock_guard lock(next_id_mutex_);
  return next_id_++;
}

char* BumpAllocatorBackend::at(std::uint64_t offset) const {
  return mapping_.bytes().data() + offset;
}

// Does nothing unless `from` is below `to`, so callers can pass a gap without first checking that
// there is one.
void BumpAllocatorBackend::zero(const Slot& slot, std::uint64_t from, std::uint64_t to) const {
  if (from < to)
    std::memset(at(slot.offset + from), 0, to - from);
}

// Makes the slot's run at least `end` bytes long; the caller holds `slots_mutex_`. The reservation
// comes first, so running out of space leaves the slot as it was. Only the bytes in use are moved,
// and whatever follows them in the new run is for the caller to fill.
FsResult<void> BumpAllocatorBackend::make_room(Slot& slot, std::uint64_t end) {
  if (slot.reserved >= end)
    return {};
  const std::uint64_t offset = QV_TRY(reserve(end));
  std::memmove(at(offset), at(slot.offset), slot.length);
  slot.offset = offset;
  slot.reserved = round_up(end);
  return {};
}

// ---- Contents ------------------------------------------------------------------------

FsResult<ContentId> BumpAllocatorBackend::allocate(std::string_view bytes) {
  // The id is spent even if `reserve` fails below, so ids can have gaps.
  const ContentId id = get_next_id();
  Slot slot;
  if (!bytes.empty()) {
    slot.offset = QV_TRY(reserve(bytes.size()));
    slot.reserved = round_up(bytes.size());
    slot.length = bytes.size();
    // The copy needs no lock, since no slot refers to this run until the insert below.
    std::memcpy(at(slot.offset), bytes.data(), bytes.size());
  }
  std::lock_guard lock(slots_mutex_);
  slots_[id] = slot;
  return id;
}

FsResult<std::size_t> BumpAllocatorBackend::read(ContentId content, std::uint64_t offset,
                                                 std::span<char> buffer) {
  std::lock_guard lock(slots_mutex_);
  const auto found = slots_.find(content);
  if (found == slots_.end())
    return std::unexpected(FsErrorKind::NotFound);
  const Slot& slot = found->second;
  // Tested first so that the subtraction below cannot wrap. Reading at or past the end gives a
  // count of 0, not an error.
  if (offset >= slot.length || buffer.empty())
    return 0;
  // A read across the end is cut short: 50 bytes asked for at offset 90 of a 100-byte content give
  // 10.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(slot.length - offset, buffer.size()));
  std::memcpy(buffer.data(), at(slot.offset + offset), count);
  return count;
}

// Writes all the bytes or fails. With a length of 100, writing 10 bytes at offset 200 needs room
// up to 210; bytes 100 to 199 are zeroed, the data goes in and the length becomes 210. Empty input
// returns 0 before the lookup, so it succeeds for an unknown id too.
FsResult<std::size_t> BumpAllocatorBackend::write(ContentId content, std::uint64_t offset,
                                                  std::string_view bytes) {
  if (bytes.empty())
    return 0;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, bytes.size(), &end))
    return std::unexpected(FsErrorKind::InvalidArgument);
  std::lock_guard lock(slots_mutex_);
  const auto found = slots_.find(content);
  if (found == slots_.end())
    return std::unexpected(FsErrorKind::NotFound);
  Slot& slot = found->second;
  QV_TRY(make_room(slot, end));
  // Bytes past the length may hold what a shrink left behind.
  zero(slot, slot.length, offset);
  std::memcpy(at(slot.offset + offset), bytes.data(), bytes.size());
  // A write that ends inside the content must not shorten it.
  slot.length = std::max(slot.length, end);
  return bytes.size();
}

// Shrinking only lowers the length. The run and its old bytes stay, which is why growth has to
// zero the bytes it brings back into view.
FsResult<void> BumpAllocatorBackend::truncate(ContentId content, std::uint64_t size) {
  std::lock_guard lock(slots_mutex_);
  const auto found = slots_.find(content);
  if (found == slots_.end())
    return std::unexpected(FsErrorKind::NotFound);
  Slot& slot = found->second;
  if (size > slot.length) {
    QV_TRY(make_room(slot, size));
    zero(slot, slot.length, size);
  }
  slot.length = size;
  return {};
}

FsResult<ContentId> BumpAllocatorBackend::clone_cow(ContentId content) {
  Slot source;
  {
    std::lock_guard lock(slots_mutex_);
    const auto found = slots_.find(content);
    if (found == slots_.end())
      return std::unexpected(FsErrorKind::NotFound);
    source = found->second;
  }
  const ContentId id = get_next_id();
  std::lock_guard lock(slots_mutex_);
  Slot clone;
  if (source.length > 0) {
    // Runs are never handed out twice, so the source's run still holds the
    // bytes it had when it was looked up, even if the source moved since.
    clone.offset = QV_TRY(reserve(source.length));
    // Sized by the bytes in use, so spare space in the source's run is not carried over.
    clone.reserved = round_up(source.length);
    clone.length = source.length;
    std::memcpy(at(clone.offset), at(source.offset), source.length);
  }
  slots_[id] = clone;
  return id;
}

// Flushes the whole mapping, whichever content is named.
FsResult<void> BumpAllocatorBackend::sync(ContentId /*content*/, bool /*data_only*/) {
  return naming(path_.string(), from_host(host_->msync(mapping_)));
}

FsResult<void> BumpAllocatorBackend::fallocate(ContentId content, bool punch_hole,
                                               std::uint64_t offset, std::uint64_t length) {
  if (!punch_hole) {
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, length, &end))
      return std::unexpected(FsErrorKind::InvalidArgument);
    {
      std::lock_guard lock(slots_mutex_);
      const auto found = slots_.find(content);
      if (found == slots_.end())
        return std::unexpected(FsErrorKind::NotFound);
      if (found->second.length >= end)
        return {};
    }
    return truncate(content, end);
  }
  if (length == 0)
    return {};
  std::lock_guard lock(slots_mutex_);
  const auto found = slots_.find(content);
  if (found == slots_.end())
    return std::unexpected(FsErrorKind::NotFound);
  std::uint64_t end = 0;
  // A hole may reach past the end, so overflow is clamped here, while an allocation refuses it.
  // The hole is then cut to the length, so punching never grows the content.
  if (__builtin_add_overflow(offset, length, &end))
    end = std::numeric_limits<std::uint64_t>::max();
  zero(found->second, offset, std::min(found->second.length, end));
  return {};
}

FsResult<std::uint64_t> BumpAllocatorBackend::copy_range(ContentId source,
                                                         std::uint64_t source_offset,
                                                         ContentId destination,
                                                         std::uint64_t destination_offset,
                                                         std::uint64_t length) {
  if (length == 0)
    return 0;
  // The bytes go through a buffer because `write` takes the lock itself and may move the
  // destination's run. This also lets the two ranges overlap within one content.
  std::vector<char> bytes;
  {
    std::lock_guard lock(slots_mutex_);
    const auto found = slots_.find(source);
    if (found == slots_.end())
      return std::unexpected(FsErrorKind::NotFound);
    const Slot& slot = found->second;
    if (source_offset >= slot.length)
      return 0;
    const std::uint64_t count = std::min(slot.length - source_offset, length);
    bytes.assign(at(slot.offset + source_offset), at(slot.offset + source_offset + count));
  }
  return QV_TRY(
      write(destination, destination_offset, std::string_view(bytes.data(), bytes.size())));
}

FsResult<void> BumpAllocatorBackend::seal(ContentId content) {
  std::lock_guard lock(slots_mutex_);
  if (!slots_.contains(content))
    return std::unexpected(FsErrorKind::NotFound);
  return {};
}

// The offset counts from the start of the mapping, and the length is the bytes in use, not the
// bytes reserved.
std::optional<std::pair<std::uint64_t, std::uint64_t>> BumpAllocatorBackend::get_physical_extent(
    ContentId content) const {
  std::lock_guard lock(slots_mutex_);
  const auto found = slots_.find(content);
  if (found == slots_.end())
    return std::nullopt;
  return std::pair(found->second.offset, found->second.length);
}

}  // namespace quorvelfs_core::bump_allocator
