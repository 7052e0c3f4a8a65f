#pragma once
// Contents as host files ("blobs") under a root directory: the content id
// written as 16 lowercase hexadecimal digits names the blob at
// root/"blobs"/<first two digits>/<all sixteen>. Ids are random and never 0;
// blobs outlive the process. The backend remembers what it wrote since the
// last `sync_written`, so a commit can make exactly that durable first.
//
// Open blob files are kept in a cache of QUORVELFS_HOSTFS_HANDLE_CACHE
// entries (read once at creation; 256 when unset or not a plain decimal
// number, no cache at 0).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "quorvelfs_core/storage/backend.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_core::storage {

class BlobFileCache;
struct SharedBlobFile;

class HostFsBackend final : public StorageBackend {
 public:
  static constexpr std::size_t kDefaultHandleCacheCapacity = 256;

  // Creates `root` with its missing parents (Io when that fails); the cache
  // capacity comes from the environment.
  static FsResult<std::shared_ptr<HostFsBackend>> create(
      const std::filesystem::path& root,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());
  static FsResult<std::shared_ptr<HostFsBackend>> with_handle_cache_capacity(
      const std::filesystem::path& root, std::size_t capacity,
      std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls());
  ~HostFsBackend() override;

  // The capacity a value of QUORVELFS_HOSTFS_HANDLE_CACHE gives: blanks
  // around are ignored, one leading '+' is allowed; none, empty, invalid
  // UTF-8, not a decimal number or too large gives the default.
  [[nodiscard]] static std::size_t handle_cache_capacity_from(const char* value);

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::size_t handle_cache_capacity() const;
  // Where the blob of `id` lives, whether or not it exists.
  [[nodiscard]] std::filesystem::path content_path(ContentId id) const;
  // Drops the blob's cached file and deletes the blob; a missing blob is
  // success. For the layer that reclaims blobs nothing refers to.
  FsResult<void> remove_blob(ContentId id);

  FsResult<std::size_t> read(ContentId content, std::uint64_t offset,
                             std::span<char> buffer) override;
  FsResult<std::size_t> write(ContentId content, std::uint64_t offset,
                              std::string_view bytes) override;
  FsResult<void> truncate(ContentId content, std::uint64_t size) override;
  FsResult<ContentId> allocate(std::string_view bytes) override;
  // A new blob with a copy of the source's bytes.
  FsResult<ContentId> clone_cow(ContentId content) override;
  // A new blob cloned from `host_file` (FICLONE); Unsupported where the
  // volume makes no clones or the file lies on another volume.
  FsResult<ContentId> allocate_from_reflink(const std::filesystem::path& host_file) override;
  // Flushes every blob written (or handed out writable) and every fan-out
  // directory made since the last successful call, then root/"blobs". What
  // a failed call did not flush is flushed by the next one.
  FsResult<void> sync_written() override;
  // The same full flush whatever `data_only` says.
  FsResult<void> sync(ContentId content, bool data_only) override;
  FsResult<void> fallocate(ContentId content, bool punch_hole, std::uint64_t offset,
                           std::uint64_t length) override;
  // Copies through one 64 KiB buffer. The two blobs are locked in ascending
  // id order, so copies in opposite directions never wait on each other.
  FsResult<std::uint64_t> copy_range(ContentId source, std::uint64_t source_offset,
                                     ContentId destination, std::uint64_t destination_offset,
                                     std::uint64_t length) override;
  // Accepts any id; later writes are not refused.
  FsResult<void> seal(ContentId content) override;
  std::optional<std::filesystem::path> get_content_path(ContentId content) const override;
  // Read-only: a fresh read-only descriptor. Writable: a fresh read-write
  // descriptor (appending when asked), and the blob is flushed by the next
  // `sync_written`.
  FsResult<qv_base::UniqueFd> open_backing_file_for_passthrough(ContentId content, bool writable,
                                                                bool append) override;

 private:
  struct NewBlob {
    std::filesystem::path path;
    ContentId id = 0;
    qv_base::UniqueFd file;
  };
  // What `sync_written` still has to flush.
  struct Pending {
    std::set<ContentId> written;
    std::set<ContentId> passthrough_written;
    std::set<std::filesystem::path> new_directories;
  };

  HostFsBackend(std::filesystem::path root, std::size_t cache_capacity,
                std::shared_ptr<qv_platform::HostCalls> host);

  // Draws fresh ids and calls `make` with each and its blob path (fan-out
  // directory made) until `make` makes the blob (it answers none when the
  // name is taken); records the directory and the blob as written.
  template <class Make>
  FsResult<ContentId> make_blob(Make&& make);
  FsResult<NewBlob> reserve_blob();
  void mark_written(ContentId id);
  FsResult<std::shared_ptr<SharedBlobFile>> get_or_open_handle(ContentId id);
  FsResult<void> write_all_at(ContentId id, SharedBlobFile& file, std::uint64_t offset,
                              std::string_view bytes);
  FsResult<void> zero_range(SharedBlobFile& file, std::uint64_t offset, std::uint64_t end);
  FsResult<std::uint64_t> copy_locked(SharedBlobFile& source, std::uint64_t source_offset,
                                      SharedBlobFile& destination, std::uint64_t destination_offset,
                                      std::uint64_t length);
  // Flushes one blob or directory; one that no longer exists is skipped
  // when `missing_ok`.
  FsResult<void> flush_path(const std::filesystem::path& path, int flags, bool missing_ok);
  FsResult<void> flush_pending(Pending& pending);

  const std::filesystem::path root_;
  const std::shared_ptr<qv_platform::HostCalls> host_;
  const std::unique_ptr<BlobFileCache> cache_;  // null when caching is off
  std::mutex pending_mutex_;
  Pending pending_;
};

}  // namespace quorvelfs_core::storage
