#include "qv_domain_types/workspace.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/utf8.hpp"

namespace qv_domain_types::workspace {
namespace {

constexpr std::array<std::string_view, 4> kSystemWideSocketDirs = {
    "/run/quorvelfsd",
    "/var/run/quorvelfsd",
    "/var/run/quorvel",
    "/private/var/run/quorvel",
};

constexpr std::size_t kMaxSanitisedLength = 96;

// An override variable counts only when it is set, non-empty and UTF-8; any
// other value behaves as if the variable were unset.
std::optional<std::filesystem::path> path_override(std::string_view variable) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr)
    return std::nullopt;
  const std::string_view text(value);
  if (text.empty() || !qv_base::is_valid_utf8(text))
    return std::nullopt;
  return std::filesystem::path(text);
}

// Path components as Path::starts_with-style comparison sees them: repeated
// separators, "." and a trailing separator carry no component.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    if (part.empty() || part == ".")
      continue;
    parts.push_back(part.string());
  }
  return parts;
}

bool is_portable_name_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  // EVP_Digest cannot fail for SHA-256 over an in-memory buffer short of
  // memory exhaustion, which we do not try to survive here.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_length, EVP_sha256(), nullptr);
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest_length * 2);
  for (unsigned int i = 0; i < digest_length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace

DaemonPaths DaemonPaths::for_current_platform() {
  // The macOS locations serve Linux too: "/var/run/quorvel" is among the
  // system-wide socket directories there as well, and clients on either
  // platform then agree on one default.
  return DaemonPaths{
      .system_dir = "/var/run/quorvel",
      .socket_name = "qv-fs-snapshots-daemon",
      .fuse_base_dir = "/tmp",
      .fuse_dir_name = "quorvelfs-fuse",
  };
}

std::filesystem::path DaemonPaths::socket_path() const {
  if (auto path = path_override(kSnapshotsDaemonSocketEnv))
    return *std::move(path);
  return system_dir / socket_name;
}

std::filesystem::path DaemonPaths::fuse_runtime_dir() const {
  if (auto path = path_override(kFuseRuntimeDirEnv))
    return *std::move(path);
  return system_dir / "fuse-runtime";
}

std::filesystem::path get_default_socket_path() {
  return DaemonPaths::for_current_platform().socket_path();
}

std::filesystem::path get_default_fuse_runtime_dir() {
  return DaemonPaths::for_current_platform().fuse_runtime_dir();
}

bool is_system_wide_snapshots_socket(const std::filesystem::path& path) {
  const std::vector<std::string> path_parts = components(path);
  return std::ranges::any_of(kSystemWideSocketDirs, [&](std::string_view dir) {
    const std::vector<std::string> dir_parts = components(dir);
    return dir_parts.size() <= path_parts.size() &&
           std::equal(dir_parts.begin(), dir_parts.end(), path_parts.begin());
  });
}

std::string zfs_clone_mount_component(std::string_view name) {
  std::string sanitised;
  for (std::size_t at = 0; at < name.size() && sanitised.size() < kMaxSanitisedLength;) {
    const auto byte = static_cast<unsigned char>(name[at]);
    sanitised.push_back(is_portable_name_char(byte) ? static_cast<char>(byte) : '_');
    // A multi-byte character becomes one underscore, and so does each
    // ill-formed subsequence.
    at += qv_base::decode_utf8_step(name.substr(at)).length;
  }
  return sanitised + "-" + sha256_hex(name);
}

}  // namespace qv_domain_types::workspace
