#pragma once
// File steps of the platform branches, with the failure texts the engine
// reports ("create <dir>", "write <file>", "remove <file>").

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "qv_base/utf8.hpp"
#include "qv_core/autostart/engine.hpp"
#include "qv_core/autostart/failure.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_core::resident::autostart::file_io {

// The file's contents when it is a regular file (after links) that can be
// read and is UTF-8 text. Anything else in its place reads as absent: a
// directory would make the stream throw, and a FIFO would never end.
inline std::optional<std::string> read_text(const std::filesystem::path& path) {
  const auto info = qv_platform::posix_host_calls()->stat(path);
  if (!info || !S_ISREG(info->st_mode))
    return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad() || !qv_base::is_valid_utf8(text))
    return std::nullopt;
  return text;
}

// Whether `path` exists, following symbolic links.
inline bool exists(const std::filesystem::path& path) {
  return qv_platform::posix_host_calls()->stat(path).has_value();
}

// Whether `path` itself exists, without following a symbolic link.
inline bool link_exists(const std::filesystem::path& path) {
  return qv_platform::posix_host_calls()->lstat(path).has_value();
}

inline std::expected<void, Failure> create_directories(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error)
    return std::unexpected(Failure::from_os("create " + dir.string(), error));
  return {};
}

inline std::expected<void, Failure> write_text(const std::filesystem::path& path,
                                               const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file)
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file || !file.flush()) {
    const std::error_code cause(errno != 0 ? errno : EIO, std::generic_category());
    return std::unexpected(Failure::from_os("write " + path.string(), cause));
  }
  return {};
}

inline std::expected<void, Failure> remove(const std::filesystem::path& path) {
  if (auto removed = remove_file_if_exists(path); !removed) {
    return std::unexpected(Failure::from_os("remove " + path.string(), removed.error()));
  }
  return {};
}

}  // namespace qv_core::resident::autostart::file_io
