// Switching the content backend after the engine exists.

#include <bit>
#include <cstdlib>

#include "quorvelfs_core/bump_allocator/backend.hpp"
#include "quorvelfs_core/bump_allocator/backing_file.hpp"
#include "quorvelfs_core/device_allocator/backend.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_core::vfs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBackendSwitchTraceTarget = "quorvelfs_core::vfs";

FsResult<void> check_sizes(std::uint64_t capacity_bytes, std::uint64_t block_size) {
  if (capacity_bytes == 0 || !bump_allocator::usable_block_size(block_size))
    return std::unexpected(FsErrorKind::InvalidArgument);
  return {};
}

// A failure to make the backing file is an Io error whatever its cause.
FsError as_io(FsError error) {
  if (error.kind() == FsErrorKind::Io)
    return error;
  return FsError::io(OsError::custom(error.display())).at(error.path());
}

// $TMPDIR when it names a directory, else /tmp.
fs::path system_temporary_directory() {
  std::error_code error;
  fs::path dir = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : dir;
}

}  // namespace

FsResult<void> FsCore::refuse_switch_while_contents_exist() {
  // Ids the old backend issued would mean other contents, or nothing, to
  // the new one.
  if (node_tables_->lock()->holds_any_blob())
    return std::unexpected(FsErrorKind::Busy);
  return {};
}

FsResult<void> FsCore::set_backstore_bump_allocator(const fs::path& device_path,
                                                    std::uint64_t block_size) {
  QV_TRY(refuse_switch_while_contents_exist());
  auto backend = QV_TRY(bump_allocator::BumpAllocatorBackend::open(device_path, block_size, host_));
  // The node tables release blobs to the backend they were made with; none
  // is held now, and a bump allocator gives nothing back anyway.
  storage_ = std::move(backend);
  config_.backstore = backstore_config::BumpAllocator{device_path, block_size};
  return {};
}

FsResult<void> FsCore::set_device_allocator(std::uint64_t capacity_bytes,
                                            std::uint64_t block_size) {
  auto backend =
      QV_TRY(device_allocator::DeviceAllocatorBackend::create(capacity_bytes, block_size));
  QV_TRY(refuse_switch_while_contents_exist());
  // The configuration keeps naming the store the engine was made with: a
  // device store is made for a mounted device, never from a configuration.
  storage_ = std::move(backend);
  return {};
}

FsResult<void> FsCore::switch_to_new_backing_file(std::string_view log_prefix,
                                                  std::uint64_t capacity_bytes,
                                                  std::uint64_t block_size,
                                                  const fs::path& backing_dir) {
  QV_TRY(check_sizes(capacity_bytes, block_size));
  QV_TRY(refuse_switch_while_contents_exist());
  auto made = bump_allocator::create_bump_backing_tempfile_in(*host_, backing_dir);
  if (!made)
    return std::unexpected(as_io(std::move(made.error())));
  QV_INFO(kBackendSwitchTraceTarget,
          std::string(log_prefix) + " temp file at " + qv_base::quoted(made->path.string()));
  made->file.reset();  // the file stays; only the descriptor goes
  if (log_prefix == "create_backstore_bump_allocator:")
    QV_INFO(kBackendSwitchTraceTarget,
            "create_backstore_bump_allocator: creating BumpAllocatorBackend::from_size");
  auto backend = QV_TRY(bump_allocator::BumpAllocatorBackend::from_size(made->path, capacity_bytes,
                                                                        block_size, host_));
  storage_ = std::move(backend);
  config_.backstore = backstore_config::BumpAllocator{made->path, block_size};
  QV_INFO(kBackendSwitchTraceTarget,
          std::string(log_prefix) + " SUCCESS \u2014 backstore switched to BumpAllocator");
  return {};
}

FsResult<void> FsCore::create_backstore_bump_allocator(std::uint64_t capacity_bytes,
                                                       std::uint64_t block_size) {
  QV_INFO(kBackendSwitchTraceTarget,
          "create_backstore_bump_allocator: capacity_bytes=" + std::to_string(capacity_bytes) +
              ", block_size=" + std::to_string(block_size));
  fs::path dir;
  if (const char* named = std::getenv("QUORVELFS_BUMP_BACKING_DIR"); named && *named != '\0')
    dir = named;
  else
    dir = system_temporary_directory();
  return switch_to_new_backing_file("create_backstore_bump_allocator:", capacity_bytes, block_size,
                                    dir);
}

FsResult<void> FsCore::create_backstore_bump_allocator_in_dir(std::uint64_t capacity_bytes,
                                                              std::uint64_t block_size,
                                                              const fs::path& backing_dir) {
  QV_INFO(
      kBackendSwitchTraceTarget,
      "create_backstore_bump_allocator_in_dir: capacity_bytes=" + std::to_string(capacity_bytes) +
          ", block_size=" + std::to_string(block_size) + ", backing_dir=" + backing_dir.string());
  return switch_to_new_backing_file("create_backstore_bump_allocator_in_dir:", capacity_bytes,
                                    block_size, backing_dir);
}

}  // namespace quorvelfs_core::vfs
