#pragma once
// The state of a configuration file before a patch, to tell later whether
// another writer changed it in between.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_platform/host_calls.hpp"

namespace config_core::writer {

using Sha256Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256Digest sha256(std::string_view bytes);

struct FileIdentity {
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct Fingerprint {
  std::string bytes;  // empty when the file does not exist
  bool exists = false;
  std::uint64_t length = 0;
  Sha256Digest digest{};
  std::optional<FileIdentity> identity;  // from a stat right after the read

  // Same length and digest: the content is what it was.
  [[nodiscard]] bool same_content(const Fingerprint& other) const noexcept {
    return length == other.length && digest == other.digest;
  }
};

// A missing file gives an empty fingerprint; any other read failure is
// "failed to read config '{}': {}".
[[nodiscard]] std::expected<Fingerprint, qv_base::ErrorChain> fingerprint_path(
    qv_platform::HostCalls& host, const std::filesystem::path& path);

}  // namespace config_core::writer
