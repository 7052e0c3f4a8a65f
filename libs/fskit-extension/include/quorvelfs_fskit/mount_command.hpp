#pragma once
// The command line of the mount program:
//
//   quorvelfs mount [--lower DIR] [--image FILE] [--size BYTES] [--offloaded] MOUNTPOINT
//
// Parsing only reads the words; whether the paths exist and what they are
// is checked when the mount is prepared (mount_program.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quorvelfs_fskit {

inline constexpr std::string_view kMountUsage =
    "usage: quorvelfs mount [--lower DIR] [--image FILE] [--size BYTES] [--offloaded] MOUNTPOINT\n"
    "\n"
    "Serves a QuorvelFS volume at MOUNTPOINT in the foreground until SIGINT, SIGTERM or\n"
    "SIGHUP.\n"
    "  --lower DIR    read-only lower tree the volume shows beneath its own files\n"
    "  --image FILE   the image file to make (default: an unnamed temporary one, gone\n"
    "                 when the program ends, however it ends);\n"
    "                 it must not exist yet\n"
    "  --size BYTES   the image's size, a multiple of 4096; K, M, G or T multiply by\n"
    "                 powers of 1024 (default: 1G)\n"
    "  --offloaded    keep file bytes on the image, moved as the kernel would, instead\n"
    "                 of in memory\n";

inline constexpr std::uint64_t kImageBlockSize = 4096;
inline constexpr std::uint64_t kDefaultImageBytes = std::uint64_t{1} << 30;

// Where the volume keeps file bytes: in the engine's memory (the image
// carries the in-memory marker) or on the image itself.
enum class VolumeKind : std::uint8_t { in_memory, offloaded };

struct MountCommand {
  std::filesystem::path mount_point;
  std::optional<std::filesystem::path> lower;
  // None: an unnamed temporary image, gone when the program ends.
  std::optional<std::filesystem::path> image;
  std::uint64_t image_bytes = kDefaultImageBytes;
  VolumeKind kind = VolumeKind::in_memory;
};

// What the command line asked for instead of a mount.
struct HelpRequest {};

// A word the parser could not take, named in the text.
struct UsageError {
  std::string text;
};

using ParsedCommand = std::expected<std::variant<MountCommand, HelpRequest>, UsageError>;

// `arguments` are the words after the program's name.
[[nodiscard]] ParsedCommand parse_mount_command(std::span<const std::string_view> arguments);

// BYTES of --size: digits with an optional K, M, G or T, a positive
// multiple of the block size; the error names the text.
[[nodiscard]] std::expected<std::uint64_t, UsageError> parse_image_size(std::string_view text);

}  // namespace quorvelfs_fskit
