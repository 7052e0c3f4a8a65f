/*
 * Stores each blob as a host file below `blobs` and reads, writes, copies, clones and flushes it
 * through the host calls object. An operation gets a shared open file from the handle cache, or
 * opens one when there is no cache, and holds that file's mutex during its host calls. Blobs that
 * are created or changed are recorded in a pending set under its own mutex, which is held only for
 * the set update and not across host calls. sync_written later takes that set and flushes the
 * blobs, their directories and finally `blobs` itself.
 */
#include "quorvelfs_core/storage/host_fs_backend.hpp"

#include <fcntl.h>
#include <linux/falloc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <utility>

#include "../host_errors.hpp"
#include "blob_file_cache.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/random.hpp"
#include "quorvelfs_core/reflink.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::storage {
namespace {

namespace fs = std::filesystem;
using qv_base::UniqueFd;

constexpr std::string_view kHostBackendTraceTarget = "quorvelfs_core::storage";
// 64 KiB, the size of the copy buffer and of the block of zeros; clone_cow asks the kernel for
// sixteen of these, 1 MiB, at a time.
constexpr std::size_t kChunkBytes = 64 * 1024;
// One host read or write never asks for more; macOS refuses larger counts.
constexpr std::size_t kMaxTransferBytes = 2147483647;

// Opening a blob: these error numbers have kinds of their own.
const HostKinds kOpenKinds = {{ENFILE, FsErrorKind::TooManyOpenFiles},
                              {EMFILE, FsErrorKind::TooManyOpenFiles},
                              {EACCES, FsErrorKind::AccessDenied},
                              {EPERM, FsErrorKind::AccessDenied},
                              {ENOSPC, FsErrorKind::NoSpace}};

// Blob names have the text form of branch ids: 16 lowercase hex digits.
std::string blob_name(ContentId id) {
  return BranchId{id}.to_string();
}

// Stops at the largest value instead of wrapping round: offset 10 with the maximum length answers
// the maximum, not 9.
std::uint64_t saturating_end(std::uint64_t offset, std::uint64_t length) {
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end))
    return std::numeric_limits<std::uint64_t>::max();
  return end;
}

// Takes decimal digits with one optional leading plus, so "+12" gives 12. An empty text, "+",
// "-1", "1k" and a number too large for size_t give none.
std::optional<std::size_t> parse_capacity(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

// ---- Creation -----------------------------------------------------------------------

HostFsBackend::HostFsBackend(fs::path root, std::size_t cache_capacity,
                             std::shared_ptr<qv_platform::HostCalls> host)
    : root_(std::move(root)),
      host_(std::move(host)),
      cache_(cache_capacity == 0 ? nullptr : std::make_unique<BlobFileCache>(cache_capacity)) {}

// Destroying the owned cache needs the complete BlobFileCache type, which this file includes.
HostFsBackend::~HostFsBackend() = default;

// An unset, non-UTF-8 or unparsable value falls back to the default. A plain 0 parses and is kept,
// and the constructor then makes no cache at all.
std::size_t HostFsBackend::handle_cache_capacity_from(const char* value) {
  if (value == nullptr || !qv_base::is_valid_utf8(value))
    return kDefaultHandleCacheCapacity;
  return parse_capacity(qv_base::trim_unicode(value)).value_or(kDefaultHandleCacheCapacity);
}

// The environment is read on each call here, so changing the variable later leaves existing
// backends as they are.
FsResult<std::shared_ptr<HostFsBackend>> HostFsBackend::create(
    const fs::path& root, std::shared_ptr<qv_platform::HostCalls> host) {
  return with_handle_cache_capacity(
      root, handle_cache_capacity_from(std::getenv("QUORVELFS_HOSTFS_HANDLE_CACHE")),
      std::move(host));
}

FsResult<std::shared_ptr<HostFsBackend>> HostFsBackend::with_handle_cache_capacity(
    const fs::path& root, std::size_t capacity, std::shared_ptr<qv_platform::HostCalls> host) {
  // The root is made first, while `host` still holds the pointer; the next line moves it away. If
  // the directory can't be made, no backend is constructed.
  QV_TRY(make_dir_all(*host, root));
  return std::shared_ptr<HostFsBackend>(new HostFsBackend(root, capacity, std::move(host)));
}

std::size_t HostFsBackend::handle_cache_capacity() const {
  return cache_ ? cache_->capacity() : 0;
}

fs::path HostFsBackend::content_path(ContentId id) const {
  const std::string name = blob_name(id);
  // Blobs are spread over directories named by their first two hex digits: id 0x7f00000000000001
  // lies at blobs/7f/7f00000000000001.
  return root_ / "blobs" / name.substr(0, 2) / name;
}

// ---- Blobs and their open files -------------------------------------------------------

template <class Make>
FsResult<ContentId> HostFsBackend::make_blob(Make&& make) {
  // Draws random ids until `make` creates a blob under one. `make` answers no id when the name is
  // taken, which draws again, while an error ends the loop and goes to the caller.
  for (;;) {
    const ContentId id = unique_random_u64();
    // Id 0 is not given to a new blob.
    if (id == 0)
      continue;
    const fs::path path = content_path(id);
    QV_TRY(make_dir_all(*host_, path.parent_path()));
    const std::optional<ContentId> made = QV_TRY(make(id, path));
    if (!made)
      continue;  // the name is taken: draw another
    {
      // Flushing a file does not flush the directory entry that names it, so the parent is
      // recorded too. That holds even when the directory existed before, as the entry in it is
      // new.
      std::lock_guard lock(pending_mutex_);
      pending_.new_directories.insert(path.parent_path());
    }
    mark_written(id);
    return id;
  }
}

// Creates an empty blob and hands it back open. make_blob passes on only the id, so the callback
// leaves the descriptor and the path in the captured `blob`.
FsResult<HostFsBackend::NewBlob> HostFsBackend::reserve_blob() {
  NewBlob blob;
  QV_TRY(make_blob([&](ContentId id, const fs::path& path) -> FsResult<std::optional<ContentId>> {
    // O_EXCL makes the open fail on an existing name, so a repeated random id can't reach another
    // blob's bytes.
    auto file = host_->open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    // This test comes before from_host: a taken name is a reason to draw again, not an error for
    // the caller.
    if (!file && file.error().code == EEXIST)
      return std::nullopt;
    blob.file = QV_TRY(from_host(std::move(file), kOpenKinds));
    blob.path = path;
    blob.id = id;
    return id;
  }));
  return blob;
}

// Operations on existing blobs call this before they change any bytes, so one that fails halfway
// still leaves its blob pending. Marking the same id again changes nothing, as the ids form a set.
void HostFsBackend::mark_written(ContentId id) {
  std::lock_guard lock(pending_mutex_);
  pending_.written.insert(id);
}

FsResult<std::shared_ptr<SharedBlobFile>> HostFsBackend::get_or_open_handle(ContentId id) {
  if (cache_) {
    if (auto cached = cache_->find(id))
      return cached;
  }
  UniqueFd fd = QV_TRY(from_host(host_->open(content_path(id), O_RDWR), kOpenKinds));
  auto file = std::make_shared<SharedBlobFile>(std::move(fd));
  if (!cache_)
    return file;
  // Two threads may both miss above and open the same blob. insert keeps the file that came first
  // and answers it to both, so they share one descriptor and one mutex, and the second descriptor
  // is closed.
  return cache_->insert(id, std::move(file));
}

FsResult<void> HostFsBackend::remove_blob(ContentId id) {
  // Without this the cache would keep the unlinked file open, and its blocks in use, until the
  // entry is evicted.
  if (cache_)
    cache_->erase(id);
  const auto removed = host_->unlink(content_path(id));
  // A file that is already gone counts as removed, so a second removal succeeds too.
  if (!removed && !missing(removed.error()))
    return std::unexpected(host_failure(removed.error()));
  return {};
}

// ---- Bytes ---------------------------------------------------------------------------

FsResult<std::size_t> HostFsBackend::read(ContentId content, std::uint64_t offset,
                                          std::span<char> buffer) {
  const auto file = QV_TRY(get_or_open_handle(content));
  std::lock_guard lock(file->mutex);
  // This is a single host read, so the count can be less than the buffer holds, and it is 0 at or
  // past the end of the file.
  return from_host(host_->pread(file->fd.get(),
                                buffer.first(std::min(buffer.size(), kMaxTransferBytes)), offset));
}

// The caller holds the file's mutex. Loops until all bytes are written, since a host write may
// take only part: 3,000,000,000 bytes go as 2,147,483,647 and then 852,516,353 when each request
// is taken whole. Bytes written before a failure stay in the file.
FsResult<void> HostFsBackend::write_all_at(ContentId id, SharedBlobFile& file, std::uint64_t offset,
                                           std::string_view bytes) {
  std::uint64_t at = offset;
  while (!bytes.empty()) {
    auto written = host_->pwrite(file.fd.get(), bytes.substr(0, kMaxTransferBytes), at);
    // A write that takes nothing would repeat forever with the same bytes, so it is turned into an
    // I/O error.
    if (written && *written == 0)
      written = std::unexpected(qv_platform::HostError{qv_platform::HostCall::Pwrite, {}, EIO});
    if (!written) {
      // In the trace, `offset` is where the whole write began, while `len` is what was still
      // unwritten when it failed.
      const FsError error = host_failure(written.error()).at(content_path(id).string());
      QV_ERROR(kHostBackendTraceTarget, "HostFsBackend write failed", {"content_id", id},
               {"offset", offset}, {"len", bytes.size()}, {"error", error.display()});
      return std::unexpected(error);
    }
    bytes.remove_prefix(*written);
    at += *written;
  }
  return {};
}

FsResult<std::size_t> HostFsBackend::write(ContentId content, std::uint64_t offset,
                                           std::string_view bytes) {
  mark_written(content);
  const auto file = QV_TRY(get_or_open_handle(content));
  std::lock_guard lock(file->mutex);
  QV_TRY(write_all_at(content, *file, offset, bytes));
  return bytes.size();
}

// A size beyond the current end extends the file, and the added range reads as zeros.
FsResult<void> HostFsBackend::truncate(ContentId content, std::uint64_t size) {
  mark_written(content);
  const auto file = QV_TRY(get_or_open_handle(content));
  std::lock_guard lock(file->mutex);
  return from_host(host_->ftruncate(file->fd.get(), size));
}

FsResult<ContentId> HostFsBackend::allocate(std::string_view bytes) {
  NewBlob blob = QV_TRY(reserve_blob());
  auto file = std::make_shared<SharedBlobFile>(std::move(blob.file));
  // Cached before the bytes are written, so operations that follow find the new blob already open.
  if (cache_)
    file = cache_->insert(blob.id, std::move(file));
  std::lock_guard lock(file->mutex);
  QV_TRY(write_all_at(blob.id, *file, 0, bytes));
  return blob.id;
}

// The caller holds the mutex of both files, or the one mutex when they are the same. Copies
// upwards in chunks, so 150,000 bytes go as 65,536, 65,536 and 18,928 if reads come back full. The
// answer is smaller than `length` when the source ends first.
FsResult<std::uint64_t> HostFsBackend::copy_locked(SharedBlobFile& source,
                                                   std::uint64_t source_offset,
                                                   SharedBlobFile& destination,
                                                   std::uint64_t destination_offset,
                                                   std::uint64_t length) {
  std::array<char, kChunkBytes> chunk{};
  std::uint64_t copied = 0;
  while (copied < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, kChunkBytes));
    const std::size_t got = QV_TRY(from_host(
        host_->pread(source.fd.get(), std::span(chunk).first(want), source_offset + copied)));
    // The end of the source. This lets clone_cow pass the largest possible length to mean
    // everything.
    if (got == 0)
      break;
    std::string_view bytes(chunk.data(), got);
    std::uint64_t at = destination_offset + copied;
    // A host write may be short, so the whole chunk has to go out before `copied` moves on by what
    // was read; otherwise the next read would skip bytes.
    while (!bytes.empty()) {
      const std::size_t written = QV_TRY(from_host(host_->pwrite(destination.fd.get(), bytes, at)));
      if (written == 0)
        return std::unexpected(FsError::host(EIO, "pwrite", {}));
      bytes.remove_prefix(written);
      at += written;
    }
    copied += got;
  }
  return copied;
}

FsResult<ContentId> HostFsBackend::clone_cow(ContentId content) {
  // Opened before a blob is reserved, so an unknown source creates no new file.
  const auto source = QV_TRY(get_or_open_handle(content));
  NewBlob blob = QV_TRY(reserve_blob());
  // Neither cached nor locked: the new id has not been answered yet, so no caller can ask for this
  // blob.
  SharedBlobFile copy(std::move(blob.file));
  std::lock_guard lock(source->mutex);
  // The kernel copies (sharing blocks where the volume can); a volume that
  // refuses gets the bytes through our buffer.
  const auto copy_once = [&]() -> FsResult<void> {
    // Clears what a failed first attempt may have left, as the second starts again from 0.
    QV_TRY(from_host(host_->ftruncate(copy.fd.get(), 0)));
    std::uint64_t at = 0;
    for (;;) {
      auto moved =
          host_->copy_file_range(source->fd.get(), at, copy.fd.get(), at, kChunkBytes * 16);
      if (!moved) {
        const int code = moved.error().code;
        // These codes lead to the buffered copy only on the first request, when nothing has been
        // moved. After some progress the same codes are reported as failures.
        if (at == 0 && (code == EXDEV || code == EINVAL || code == EOPNOTSUPP || code == ENOSYS)) {
          QV_TRY(copy_locked(*source, 0, copy, 0, std::numeric_limits<std::uint64_t>::max()));
          return {};
        }
        return std::unexpected(host_failure(moved.error()).at(blob.path.string()));
      }
      if (*moved == 0)
        return {};
      at += *moved;
    }
  };
  // A failed attempt is repeated once from the start, and only the second error reaches the
  // caller.
  if (!copy_once())
    QV_TRY(copy_once());
  return blob.id;
}

// Creates a blob as a reflink of a host file. Unlike clone_cow, it has no buffered copy to fall
// back on, so a refusal ends in an error.
FsResult<ContentId> HostFsBackend::allocate_from_reflink(const fs::path& host_file) {
  return make_blob([&](ContentId id, const fs::path& path) -> FsResult<std::optional<ContentId>> {
    auto cloned = reflink::try_reflink(*host_, host_file, path);
    if (cloned)
      return id;
    const FsError& error = cloned.error().error;
    // EEXIST draws another id only when it names the new blob's own path; about any other path it
    // is a real failure.
    if (const OsError* os = error.os_error();
        os != nullptr && os->code == EEXIST && error.path() == path.string())
      return std::nullopt;
    // Host failures pass through unchanged, while every other reflink failure becomes Unsupported
    // and names the host file.
    if (cloned.error().failure == reflink::ReflinkFailure::Host)
      return std::unexpected(error);
    return std::unexpected(FsError(FsErrorKind::Unsupported).at(host_file.string()));
  });
}

// ---- Durability ----------------------------------------------------------------------

FsResult<void> HostFsBackend::flush_path(const fs::path& path, int flags, bool missing_ok) {
  // A fresh descriptor is enough: fsync works on the file, so it covers writes made through cached
  // descriptors or ones handed out for passthrough.
  auto file = host_->open(path, flags);
  if (!file) {
    if (missing_ok && missing(file.error()))
      return {};
    return std::unexpected(host_failure(file.error()));
  }
  return naming(path.string(), from_host(host_->fsync(file->get())));
}

// Drops each item only after its flush succeeds, so on an error `pending` still holds the failed
// item and those not reached. Blobs go first, then the directories that name them.
FsResult<void> HostFsBackend::flush_pending(Pending& pending) {
  for (std::set<ContentId>* ids : {&pending.written, &pending.passthrough_written}) {
    while (!ids->empty()) {
      // A blob removed since it was written has nothing left to flush, so its absence is accepted.
      QV_TRY(flush_path(content_path(*ids->begin()), O_RDONLY, true));
      ids->erase(ids->begin());
    }
  }
  while (!pending.new_directories.empty()) {
    QV_TRY(flush_path(*pending.new_directories.begin(), O_RDONLY | O_DIRECTORY, false));
    pending.new_directories.erase(pending.new_directories.begin());
  }
  // `blobs` holds the entries of the two-digit directories and is flushed on every call that gets
  // this far. It doesn't exist until the first blob is made, hence the tolerance.
  return flush_path(root_ / "blobs", O_RDONLY | O_DIRECTORY, true);
}

FsResult<void> HostFsBackend::sync_written() {
  Pending taken;
  {
    std::lock_guard lock(pending_mutex_);
    // Taking the whole set lets the slow flushes run without the mutex, so other threads can go on
    // marking blobs.
    taken = std::exchange(pending_, Pending{});
  }
  auto flushed = flush_pending(taken);
  if (!flushed) {
    // What this call did not make durable stays pending: a commit must not
    // record a blob that never reached the disk.
    std::lock_guard lock(pending_mutex_);
    // merge adds to what was marked in the meantime, where a plain assignment would lose those
    // ids.
    pending_.written.merge(taken.written);
    pending_.passthrough_written.merge(taken.passthrough_written);
    pending_.new_directories.merge(taken.new_directories);
  }
  return flushed;
}

// Does a full fsync whatever the data-only flag says. The blob stays in the pending set, so
// sync_written flushes it again.
FsResult<void> HostFsBackend::sync(ContentId content, bool /*data_only*/) {
  const auto file = QV_TRY(get_or_open_handle(content));
  std::lock_guard lock(file->mutex);
  return from_host(host_->fsync(file->fd.get()));
}

// ---- Ranges --------------------------------------------------------------------------

FsResult<void> HostFsBackend::zero_range(SharedBlobFile& file, std::uint64_t offset,
                                         std::uint64_t end) {
  // A hole reads as zeros and costs no space; a volume without holes gets
  // zeros written.
  const auto punched = host_->fallocate(file.fd.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                        offset, end - offset);
  if (punched)
    return {};
  // Only a volume that can't punch holes gets zeros written; any other error is reported.
  if (punched.error().code != EOPNOTSUPP)
    return std::unexpected(host_failure(punched.error()));
  static constexpr std::array<char, kChunkBytes> kZeros{};
  // fallocate keeps `end` within the file, so these writes don't grow it, just as
  // FALLOC_FL_KEEP_SIZE doesn't.
  for (std::uint64_t at = offset; at < end;) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kChunkBytes));
    const std::size_t written =
        QV_TRY(from_host(host_->pwrite(file.fd.get(), std::string_view(kZeros.data(), count), at)));
    if (written == 0)
      return std::unexpected(FsError::host(EIO, "pwrite", {}));
    at += written;
  }
  return {};
}

FsResult<void> HostFsBackend::fallocate(ContentId content, bool punch_hole, std::uint64_t offset,
                                        std::uint64_t length) {
  mark_written(content);
  std::uint64_t end = 0;
  const bool overflows = __builtin_add_overflow(offset, length, &end);
  // A range to allocate must have a real end. A range to punch may overflow, because it is cut at
  // the end of the file below.
  if (!punch_hole && overflows)
    return std::unexpected(FsErrorKind::InvalidArgument);
  if (punch_hole && length == 0)
    return {};
  const auto file = QV_TRY(get_or_open_handle(content));
  std::lock_guard lock(file->mutex);
  const auto size =
      static_cast<std::uint64_t>(QV_TRY(from_host(host_->fstat(file->fd.get()))).st_size);
  if (!punch_hole) {
    // Only the size is raised: with size 100, offset 80 and length 50 the file becomes 130 bytes
    // long. A range inside the file changes nothing.
    if (size < end)
      QV_TRY(from_host(host_->ftruncate(file->fd.get(), end)));
    return {};
  }
  // With this check and the zero length ruled out above, the range for zero_range is never empty,
  // which Linux fallocate would refuse.
  if (offset >= size)
    return {};
  // With size 10,000, offset 8,000 and length 5,000, the bytes from 8,000 to 10,000 are zeroed.
  return zero_range(*file, offset, std::min(size, saturating_end(offset, length)));
}

FsResult<std::uint64_t> HostFsBackend::copy_range(ContentId source, std::uint64_t source_offset,
                                                  ContentId destination,
                                                  std::uint64_t destination_offset,
                                                  std::uint64_t length) {
  if (length == 0)
    return 0;
  mark_written(destination);
  const auto from = QV_TRY(get_or_open_handle(source));
  // One blob means one lock: locking the same std::mutex twice from one thread is undefined
  // behaviour.
  if (source == destination) {
    std::lock_guard lock(from->mutex);
    return copy_locked(*from, source_offset, *from, destination_offset, length);
  }
  const auto to = QV_TRY(get_or_open_handle(destination));
  // Ascending id order whatever the direction: two copies between the same
  // blobs in opposite directions would otherwise each hold one lock and
  // wait for the other.
  SharedBlobFile& first = source < destination ? *from : *to;
  SharedBlobFile& second = source < destination ? *to : *from;
  std::lock_guard first_lock(first.mutex);
  std::lock_guard second_lock(second.mutex);
  return copy_locked(*from, source_offset, *to, destination_offset, length);
}

// This backend keeps no sealed state, so the call succeeds for any id without looking at the disk.
FsResult<void> HostFsBackend::seal(ContentId /*content*/) {
  return {};
}

// Built from the id alone, so an answer doesn't mean that the blob exists.
std::optional<fs::path> HostFsBackend::get_content_path(ContentId content) const {
  return content_path(content);
}

FsResult<UniqueFd> HostFsBackend::open_backing_file_for_passthrough(ContentId content,
                                                                    bool writable, bool append) {
  // A read-only descriptor can't change the blob, so nothing is marked as pending.
  if (!writable && !append)
    return from_host(host_->open(content_path(content), O_RDONLY), kOpenKinds);
  {
    // Writes through the returned descriptor don't pass through this class, so the blob is marked
    // before the descriptor is handed out.
    std::lock_guard lock(pending_mutex_);
    pending_.passthrough_written.insert(content);
  }
  // Opened apart from the cache, since on Linux pwrite ignores its offset on an O_APPEND
  // descriptor and would break positioned writes on a shared one. Asking for append alone also
  // opens for reading and writing.
  return from_host(host_->open(content_path(content), O_RDWR | (append ? O_APPEND : 0)),
                   kOpenKinds);
}

}  // namespace quorvelfs_core::storage
