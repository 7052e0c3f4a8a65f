#pragma once
// Writing dirty data back to storage before something depends on it being
// there, such as a snapshot of a file system: for the one file system
// mounted at a path, or for every file system of the machine.
//
//   auto flush = qv_platform::host_file_system_flush(host);
//   if (auto flushed = flush->flush_mounted("/pool/ws"); !flushed)
//     flush->flush_all();   // the machine-wide fallback
//
// Only Linux can flush a single file system (syncfs); the macOS form has no
// such call and fails at once, so its callers always fall back.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_platform {

class FileSystemFlush {
 public:
  virtual ~FileSystemFlush() = default;

  // Flushes the file system mounted at `mountpoint`; the error names the
  // failing call and path.
  [[nodiscard]] virtual std::expected<void, qv_base::ErrorChain> flush_mounted(
      const std::filesystem::path& mountpoint) = 0;
  // Flushes every file system; the host reports nothing back.
  virtual void flush_all() = 0;
};

// syncfs on a descriptor of the mountpoint, sync for everything.
class LinuxFileSystemFlush final : public FileSystemFlush {
 public:
  explicit LinuxFileSystemFlush(std::shared_ptr<HostCalls> host = posix_host_calls());

  [[nodiscard]] std::expected<void, qv_base::ErrorChain> flush_mounted(
      const std::filesystem::path& mountpoint) override;
  void flush_all() override;

 private:
  std::shared_ptr<HostCalls> host_;
};

// The macOS form: no per-file-system flush ("syncfs is Linux-only"), sync
// for everything.
class MacosFileSystemFlush final : public FileSystemFlush {
 public:
  explicit MacosFileSystemFlush(std::shared_ptr<HostCalls> host = posix_host_calls());

  [[nodiscard]] std::expected<void, qv_base::ErrorChain> flush_mounted(
      const std::filesystem::path& mountpoint) override;
  void flush_all() override;

 private:
  std::shared_ptr<HostCalls> host_;
};

// The form of the host this program was built for, over `host`.
[[nodiscard]] std::shared_ptr<FileSystemFlush> host_file_system_flush(
    std::shared_ptr<HostCalls> host = posix_host_calls());

}  // namespace qv_platform
