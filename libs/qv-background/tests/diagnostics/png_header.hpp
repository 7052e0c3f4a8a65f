#pragma once
// The size a PNG file declares in its header, read without decoding it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

namespace qv_background::testing {

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PngSize&, const PngSize&) = default;
};

// The width and height of the IHDR chunk, or nothing when `path` is not a
// PNG file.
inline std::optional<PngSize> png_size(const std::filesystem::path& path) {
  std::array<char, 24> head{};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(head.data(), head.size()))
    return std::nullopt;
  const std::string_view text(head.data(), head.size());
  if (!text.starts_with("\x89PNG\r\n\x1a\n") || text.substr(12, 4) != "IHDR")
    return std::nullopt;
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t byte = at; byte < at + 4; ++byte)
      value = value << 8 | static_cast<unsigned char>(head[byte]);
    return value;
  };
  return PngSize{big_endian(16), big_endian(20)};
}

}  // namespace qv_background::testing
