#pragma once
// The content store behind every regular file's data streams. A node holds
// only the `ContentId` a backend issued and the stream's size; the bytes live
// here. Every operation may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quorvelfs_core/error.hpp"
#include "quorvelfs_core/ids.hpp"
#include "qv_base/unique_fd.hpp"

namespace quorvelfs_core::storage {

class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // Copies bytes from `offset` into `buffer`; 0 at or past the end.
  // Unknown content: NotFound.
  virtual FsResult<std::size_t> read(ContentId content, std::uint64_t offset,
                                     std::span<char> buffer) = 0;
  // Stores `bytes` at `offset`, extending the content (with zeros between the
  // old end and `offset`) as needed; returns the count taken. NoSpace leaves
  // the content unchanged.
  virtual FsResult<std::size_t> write(ContentId content, std::uint64_t offset,
                                      std::string_view bytes) = 0;
  // Sets the length; growth reads as zeros.
  virtual FsResult<void> truncate(ContentId content, std::uint64_t size) = 0;
  // A new content holding a copy of `bytes`.
  virtual FsResult<ContentId> allocate(std::string_view bytes) = 0;
  // A new content equal to `content` now; later writes to either never show
  // in the other.
  virtual FsResult<ContentId> clone_cow(ContentId content) = 0;
  // Gives back what `content` occupies: no node of any branch or snapshot
  // holds it any more. A backend that keeps no figures may ignore it.
  virtual FsResult<void> release(ContentId /*content*/) { return {}; }

  // Bytes in use and the ceiling, for backends that keep such figures.
  virtual std::optional<std::uint64_t> usage_bytes() const { return std::nullopt; }
  virtual std::optional<std::uint64_t> capacity_bytes() const { return std::nullopt; }
  // Replaces the ceiling (none removes it); a ceiling below usage only refuses
  // further growth.
  virtual FsResult<void> set_capacity_bytes(std::optional<std::uint64_t> /*capacity*/) {
    return std::unexpected(FsErrorKind::Unsupported);
  }
  // A content whose bytes are the host file's, sharing storage where the
  // backend can. Callers treat any failure as "copy the bytes instead".
  virtual FsResult<ContentId> allocate_from_reflink(const std::filesystem::path& /*host_file*/) {
    return std::unexpected(FsErrorKind::Unsupported);
  }
  // Makes every content written since the previous call durable.
  virtual FsResult<void> sync_written() { return {}; }
  virtual FsResult<void> sync(ContentId /*content*/, bool /*data_only*/) { return {}; }
  // Without `punch_hole`: grows the content with zeros to offset + length.
  // With it: zeroes [offset, min(end, offset + length)), length unchanged.
  virtual FsResult<void> fallocate(ContentId content, bool punch_hole, std::uint64_t offset,
                                   std::uint64_t length) = 0;
  // A read followed by a write; source and destination may be the same.
  virtual FsResult<std::uint64_t> copy_range(ContentId source, std::uint64_t source_offset,
                                             ContentId destination,
                                             std::uint64_t destination_offset,
                                             std::uint64_t length) = 0;
  // Declares the content finished; later writes still succeed.
  virtual FsResult<void> seal(ContentId content) = 0;
  // Where the content lies in a backing file or device: (offset, length).
  virtual std::optional<std::pair<std::uint64_t, std::uint64_t>> get_physical_extent(
      ContentId /*content*/) const {
    return std::nullopt;
  }
  // The host file holding the content, for one-file-per-content backends.
  virtual std::optional<std::filesystem::path> get_content_path(ContentId /*content*/) const {
    return std::nullopt;
  }
  virtual FsResult<qv_base::UniqueFd> open_backing_file_for_passthrough(ContentId /*content*/,
                                                                        bool /*writable*/,
                                                                        bool /*append*/) {
    return std::unexpected(FsErrorKind::Unsupported);
  }
  virtual FsResult<void> seal_content_tree() { return {}; }
};

// The concrete backend behind `backend`, or null when it is another type.
template <class Concrete>
Concrete* backend_as(StorageBackend& backend) {
  return dynamic_cast<Concrete*>(&backend);
}

}  // namespace quorvelfs_core::storage
