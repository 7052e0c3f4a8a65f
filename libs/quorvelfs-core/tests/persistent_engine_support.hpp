#pragma once
// Persistent engines over scratch store directories, for the tests that
// open, close and reopen them. The committer never runs on its own here:
// a test commits when it means to (or lets the engine's last commit run).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "quorvelfs_core/vfs/fs_core.hpp"
#include "stepped_pacer.hpp"
#include "store_test_support.hpp"

namespace quorvelfs_core::testing {

inline FsConfig persistent_config(const std::filesystem::path& root,
                                  CaseSensitivity case_sensitivity = CaseSensitivity::Sensitive) {
  FsConfig config;
  config.backstore = backstore_config::Persistent{root};
  config.case_sensitivity = case_sensitivity;
  return config;
}

inline FsResult<std::unique_ptr<vfs::FsCore>> try_open_engine(
    const FsConfig& config,
    std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls()) {
  vfs::PersistentOptions options;
  options.host = std::move(host);
  options.pacer = std::make_unique<SteppedPacer>();
  return vfs::FsCore::open_persistent(config, std::move(options));
}

inline std::unique_ptr<vfs::FsCore> open_engine(
    const FsConfig& config,
    std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls()) {
  auto core = try_open_engine(config, std::move(host));
  if (!core)
    throw std::runtime_error("open failed: " + persist::testing::error_text(core.error()));
  return std::move(*core);
}

// Makes or replaces the file at `path` with `bytes`, in the caller's branch.
inline void put_file(vfs::FsCore& core, vfs::Caller caller, std::string_view path,
                     std::string_view bytes) {
  OpenOptions options;
  options.write = true;
  // Opening leaves the length alone; a host truncates separately.
  auto handle = core.truncate(caller, path, 0) ? core.open(caller, path, options)
                                               : core.create(caller, path, options);
  if (!handle)
    throw std::runtime_error("cannot open " + std::string(path) + ": " + handle.error().display());
  if (!core.write(caller.pid, *handle, 0, bytes) || !core.close(caller.pid, *handle))
    throw std::runtime_error("cannot write " + std::string(path));
}

// The bytes of the file at `path`, or none when it cannot be opened.
inline std::optional<std::string> file_bytes(vfs::FsCore& core, vfs::Caller caller,
                                             std::string_view path) {
  OpenOptions options;
  options.read = true;
  const auto handle = core.open(caller, path, options);
  if (!handle)
    return std::nullopt;
  std::string bytes;
  std::string chunk(4096, '\0');
  for (std::uint64_t offset = 0;;) {
    const std::size_t read = core.read(caller.pid, *handle, offset, chunk).value();
    if (read == 0)
      break;
    bytes.append(chunk, 0, read);
    offset += read;
  }
  static_cast<void>(core.close(caller.pid, *handle));
  return bytes;
}

// The blob ids whose files exist under the store directory.
inline std::set<ContentId> blob_files(const std::filesystem::path& root) {
  std::set<ContentId> blobs;
  const auto directory = root / "blobs";
  if (!std::filesystem::exists(directory))
    return blobs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file())
      blobs.insert(std::stoull(entry.path().filename().string(), nullptr, 16));
  }
  return blobs;
}

}  // namespace quorvelfs_core::testing
