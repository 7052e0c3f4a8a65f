/*
 * Writes a file system's pending data out through the host's calls. One of two variants is picked
 * at compile time; flushing a single mount works on Linux alone, while both can ask for a flush of
 * everything, whose outcome is dropped.
 */
#include "qv_platform/file_system_flush.hpp"

#include <fcntl.h>

namespace qv_platform {

LinuxFileSystemFlush::LinuxFileSystemFlush(std::shared_ptr<HostCalls> host)
    : host_(std::move(host)) {}

std::expected<void, qv_base::ErrorChain> LinuxFileSystemFlush::flush_mounted(
    const std::filesystem::path& mountpoint) {
  // syncfs takes a descriptor and flushes the file system it lies on, so the mountpoint is opened
  // only to name that. O_DIRECTORY makes the open fail on anything but a directory.
  auto opened = host_->open(mountpoint, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!opened)
    return std::unexpected(qv_base::ErrorChain(opened.error().text()));
  if (auto flushed = host_->syncfs(opened->get()); !flushed) {
    HostError error = flushed.error();
    error.path = mountpoint.string();  // the descriptor alone would not say which
    return std::unexpected(qv_base::ErrorChain(error.text()));
  }
  return {};
}

void LinuxFileSystemFlush::flush_all() {
  (void)host_->sync();
}

MacosFileSystemFlush::MacosFileSystemFlush(std::shared_ptr<HostCalls> host)
    : host_(std::move(host)) {}

std::expected<void, qv_base::ErrorChain> MacosFileSystemFlush::flush_mounted(
    const std::filesystem::path& /*mountpoint*/) {
  // Fails without calling the host, so a caller learns that nothing was flushed.
  return std::unexpected(qv_base::ErrorChain("syncfs is Linux-only"));
}

void MacosFileSystemFlush::flush_all() {
  (void)host_->sync();
}

std::shared_ptr<FileSystemFlush> host_file_system_flush(std::shared_ptr<HostCalls> host) {
#ifdef __linux__
  return std::make_shared<LinuxFileSystemFlush>(std::move(host));
#else
  return std::make_shared<MacosFileSystemFlush>(std::move(host));
#endif
}

}  // namespace qv_platform
