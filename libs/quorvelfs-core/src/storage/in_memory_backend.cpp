/*
 * Keeps contents in a map of buffers and charges the bytes they store, not their logical sizes,
 * against an optional capacity. A change first reserves its growth, then alters the buffer, and
 * then gives back storage that it freed or did not use. contents_mutex_ guards the map and its
 * buffers, and usage_mutex_ the running total. Locks nest in the order contents, usage, capacity,
 * and new code has to keep that order to avoid deadlock.
 */
#include "quorvelfs_core/storage/in_memory_backend.hpp"

#include <algorithm>
#include <new>

#include "qv_base/try.hpp"

namespace quorvelfs_core::storage {
namespace {

// offset + length, or FileTooLarge when it overflows or passes the
// per-content limit.
FsResult<std::uint64_t> checked_end(std::uint64_t offset, std::uint64_t length) {
  std::uint64_t end = 0;
  // An end exactly at the limit is still allowed.
  if (__builtin_add_overflow(offset, length, &end) || end > InMemoryBackend::kMaxContentBytes)
    return std::unexpected(FsErrorKind::FileTooLarge);
  return end;
}

}  // namespace

// Ids come from a counter and aren't handed back, so a store that fails afterwards leaves a gap.
ContentId InMemoryBackend::get_next_id() {
  std::lock_guard lock(next_id_mutex_);
  return next_id_++;
}

// The caller holds usage_mutex_, as usage_ is read and changed here without locking. With capacity
// 100 and usage 90, a growth of 10 passes, while 11 fails and leaves usage at 90.
FsResult<void> InMemoryBackend::reserve_growth(std::uint64_t growth) {
  std::uint64_t total = 0;
  if (__builtin_add_overflow(usage_, growth, &total)) {
    return std::unexpected(FsErrorKind::NoSpace);
  }
  {
    std::lock_guard capacity_lock(capacity_mutex_);
    if (capacity_ && total > *capacity_)
      return std::unexpected(FsErrorKind::NoSpace);
  }
  usage_ = total;
  return {};
}

// Takes usage_mutex_ itself, so it must not be called with that lock held. The total stops at zero
// instead of wrapping round.
void InMemoryBackend::give_back(std::uint64_t bytes) {
  std::lock_guard usage_lock(usage_mutex_);
  usage_ = usage_ > bytes ? usage_ - bytes : 0;
}

// Charges `growth`, runs `change` and settles the difference; the caller holds contents_mutex_. If
// 100 is charged and the stored bytes go from 500 to 560, 40 are given back. A shrink charges 0,
// and going from 500 to 200 gives back 300.
template <class Change>
FsResult<void> InMemoryBackend::change_storage(Buffer& buffer, std::uint64_t growth,
                                               Change&& change) {
  // Without growth the capacity isn't checked, so shrinking and punching still work when the
  // capacity has been set below the usage.
  if (growth > 0) {
    std::lock_guard usage_lock(usage_mutex_);
    QV_TRY(reserve_growth(growth));
  }
  const std::uint64_t before = buffer.stored();
  try {
    change();
  } catch (const std::bad_alloc&) {
    // Out of memory is out of space: the content is as it was.
    give_back(growth);
    return std::unexpected(FsErrorKind::NoSpace);
  }
  // What the change freed, beside what it was given.
  const std::uint64_t after = buffer.stored();
  if (before + growth > after)
    give_back(before + growth - after);
  return {};
}

// `end` is offset plus length, already checked by the caller, so the sum here can't overflow. Only
// bytes not yet stored are charged, so overwriting stored data costs nothing.
FsResult<void> InMemoryBackend::store_at(Buffer& buffer, std::uint64_t offset,
                                         std::string_view bytes, std::uint64_t end) {
  return change_storage(buffer, buffer.storage_growth(offset, offset + bytes.size()), [&] {
    if (end > buffer.size())
      buffer.resize(end);
    buffer.write(offset, bytes);
  });
}

// `size` must equal what the made buffer stores, because release gives back stored(). `make` runs
// with contents_mutex_ held and so must not lock it again.
FsResult<void> InMemoryBackend::store_new(ContentId id, std::uint64_t size,
                                          const std::function<Buffer()>& make) {
  std::lock_guard contents_lock(contents_mutex_);
  {
    std::lock_guard usage_lock(usage_mutex_);
    QV_TRY(reserve_growth(size));
  }
  try {
    contents_.insert_or_assign(id, make());
  } catch (const std::bad_alloc&) {
    // The charge came before the buffer was made, so a failed allocation has to return it.
    give_back(size);
    return std::unexpected(FsErrorKind::NoSpace);
  }
  return {};
}

FsResult<ContentId> InMemoryBackend::allocate(std::string_view bytes) {
  if (bytes.size() > kMaxContentBytes)
    return std::unexpected(FsErrorKind::FileTooLarge);
  const ContentId id = get_next_id();
  QV_TRY(store_new(id, bytes.size(), [&] { return Buffer(bytes); }));
  return id;
}

FsResult<std::size_t> InMemoryBackend::read(ContentId content, std::uint64_t offset,
                                            std::span<char> buffer) {
  std::lock_guard lock(contents_mutex_);
  const auto found = contents_.find(content);
  if (found == contents_.end())
    return std::unexpected(FsErrorKind::NotFound);
  return found->second.read(offset, buffer);
}

FsResult<std::size_t> InMemoryBackend::write(ContentId content, std::uint64_t offset,
                                             std::string_view bytes) {
  std::lock_guard lock(contents_mutex_);
  const auto found = contents_.find(content);
  if (found == contents_.end())
    return std::unexpected(FsErrorKind::NotFound);
  const std::uint64_t end = QV_TRY(checked_end(offset, bytes.size()));
  // An empty write past the end still extends the content, with a hole.
  QV_TRY(store_at(found->second, offset, bytes, end));
  return bytes.size();
}

FsResult<void> InMemoryBackend::truncate(ContentId content, std::uint64_t size) {
  if (size > kMaxContentBytes)
    return std::unexpected(FsErrorKind::FileTooLarge);
  std::lock_guard lock(contents_mutex_);
  const auto found = contents_.find(content);
  if (found == contents_.end())
    return std::unexpected(FsErrorKind::NotFound);
  // Growth is a hole and costs nothing; shrinking gives back what it drops.
  Buffer& buffer = found->second;
  return change_storage(buffer, 0, [&] { buffer.resize(size); });
}

FsResult<ContentId> InMemoryBackend::clone_cow(ContentId content) {
  Buffer copy;
  try {
    // This lock ends with the try block. store_new takes the same mutex, which isn't recursive, so
    // calling it from inside would deadlock.
    std::lock_guard lock(contents_mutex_);
    const auto found = contents_.find(content);
    if (found == contents_.end())
      return std::unexpected(FsErrorKind::NotFound);
    copy = found->second;
  } catch (const std::bad_alloc&) {
    return std::unexpected(FsErrorKind::NoSpace);
  }
  const ContentId id = get_next_id();
  // The clone is charged for all its stored bytes, like any other content. The size is read here,
  // before the callback moves `copy` away inside store_new.
  QV_TRY(store_new(id, copy.stored(), [&] { return std::move(copy); }));
  return id;
}

FsResult<void> InMemoryBackend::release(ContentId content) {
  std::lock_guard lock(contents_mutex_);
  const auto found = contents_.find(content);
  if (found == contents_.end())
    return std::unexpected(FsErrorKind::NotFound);
  // The stored size has to be read before the entry is erased.
  give_back(found->second.stored());
  contents_.erase(found);
  return {};
}

std::optional<std::uint64_t> InMemoryBackend::usage_bytes() const {
  std::lock_guard lock(usage_mutex_);
  return usage_;
}

std::optional<std::uint64_t> InMemoryBackend::capacity_bytes() const {
  std::lock_guard lock(capacity_mutex_);
  return capacity_;
}

// Not compared with the current usage: a capacity below it is accepted, and growth then fails with
// NoSpace until enough has been given back.
FsResult<void> InMemoryBackend::set_capacity_bytes(std::optional<std::uint64_t> capacity) {
  std::lock_guard lock(capacity_mutex_);
  capacity_ = capacity;
  return {};
}

FsResult<void> InMemoryBackend::fallocate(ContentId content, bool punch_hole, std::uint64_t offset,
                                          std::uint64_t length) {
  std::lock_guard lock(contents_mutex_);
  const auto found = contents_.find(content);
  if (found == contents_.end())
    return std::unexpected(FsErrorKind::NotFound);
  Buffer& buffer = found->second;
  if (!punch_hole) {
    // The range gets storage now, charged now: its writes find room. A range
    // past every file offset is no range at all.
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, length, &end))
      return std::unexpected(FsErrorKind::InvalidArgument);
    if (end > kMaxContentBytes)
      return std::unexpected(FsErrorKind::FileTooLarge);
    return change_storage(buffer, buffer.storage_growth(offset, end),
                          [&] { buffer.allocate(offset, end); });
  }
  if (length == 0)
    return {};
  std::uint64_t requested_end = 0;
  if (__builtin_add_overflow(offset, length, &requested_end))
    requested_end = UINT64_MAX;
  // Punching stays within the content and never extends it: with size 100, offset 80 and length
  // 50, bytes 80 to 100 are zeroed.
  const std::uint64_t end = std::min<std::uint64_t>(buffer.size(), requested_end);
  if (offset >= end)
    return {};
  // Nothing is charged, and storage that zeroing drops is given back by change_storage.
  return change_storage(buffer, 0, [&] { buffer.zero(offset, end); });
}

FsResult<std::uint64_t> InMemoryBackend::copy_range(ContentId source, std::uint64_t source_offset,
                                                    ContentId destination,
                                                    std::uint64_t destination_offset,
                                                    std::uint64_t length) {
  if (length == 0)
    return 0;
  std::lock_guard lock(contents_mutex_);
  const auto from = contents_.find(source);
  if (from == contents_.end())
    return std::unexpected(FsErrorKind::NotFound);
  if (source_offset >= from->second.size())
    return 0;
  // Cut at the end of the source: size 100, offset 70 and length 50 copy 30 bytes.
  const std::uint64_t count = std::min<std::uint64_t>(from->second.size() - source_offset, length);
  // The bytes pass through a separate string, so overlapping ranges within one content copy
  // correctly.
  std::string bytes;
  try {
    bytes.resize(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(FsErrorKind::NoSpace);
  }
  from->second.read(source_offset, bytes);
  const auto to = contents_.find(destination);
  if (to == contents_.end())
    return std::unexpected(FsErrorKind::NotFound);
  // Checked with the bytes really copied, so a huge requested length is fine when the source is
  // short.
  const std::uint64_t end = QV_TRY(checked_end(destination_offset, count));
  QV_TRY(store_at(to->second, destination_offset, bytes, end));
  return count;
}

// Checks only that the content exists and records nothing.
FsResult<void> InMemoryBackend::seal(ContentId content) {
  std::lock_guard lock(contents_mutex_);
  if (!contents_.contains(content))
    return std::unexpected(FsErrorKind::NotFound);
  return {};
}

}  // namespace quorvelfs_core::storage
