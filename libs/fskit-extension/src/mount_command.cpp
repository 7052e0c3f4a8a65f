/*
 * Turns the words of the command line into a mount command, a help request or a usage error.
 * parse_mount_command reads the words from left to right and stops at the first error or help
 * option; sizes go through parse_image_size. Checks that concern several words together, such as a
 * missing mount point, wait until all have been read. Nothing here looks at the file system.
 */
#include "quorvelfs_fskit/mount_command.hpp"

#include <array>
#include <utility>

#include "qv_base/decimal.hpp"
#include "qv_base/quoted.hpp"

namespace quorvelfs_fskit {
namespace {

// The suffixes --size takes, as powers of 1024.
constexpr std::array<std::pair<char, unsigned>, 4> kSizeSuffixes{
    {{'K', 10}, {'M', 20}, {'G', 30}, {'T', 40}}};

std::unexpected<UsageError> usage_error(std::string text) {
  return std::unexpected(UsageError{std::move(text)});
}

}  // namespace

// Takes off one suffix and shifts the count by its power: "64M" gives 64 << 20, which is
// 67,108,864 bytes. Suffixes are upper case only.
std::expected<std::uint64_t, UsageError> parse_image_size(std::string_view text) {
  std::string_view digits = text;
  unsigned shift = 0;
  // back() must not be called on an empty text.
  if (!digits.empty()) {
    for (const auto& [suffix, power] : kSizeSuffixes) {
      if (digits.back() == suffix) {
        digits.remove_suffix(1);
        shift = power;
        break;
      }
    }
  }
  const std::optional<std::uint64_t> count = qv_base::parse_unsigned_decimal<std::uint64_t>(digits);
  if (!count || digits.starts_with('+'))
    return usage_error("--size " + qv_base::quoted(text) +
                       ": expected a number of bytes, optionally followed by K, M, G or T");
  // Compared before the shift, which would silently lose the high bits. With T the shift is 40, so
  // 16,777,215 is the largest count that passes.
  if (*count > (~std::uint64_t{0} >> shift))
    return usage_error("--size " + qv_base::quoted(text) + ": too large");
  const std::uint64_t bytes = *count << shift;
  if (bytes == 0 || bytes % kImageBlockSize != 0)
    return usage_error("--size " + qv_base::quoted(text) + ": must be a positive multiple of " +
                       std::to_string(kImageBlockSize) + " bytes");
  return bytes;
}

// Expects the words without the program's name; the first must be the command or a help option.
ParsedCommand parse_mount_command(std::span<const std::string_view> arguments) {
  if (arguments.empty())
    return usage_error("missing the command; the one command is \"mount\"");
  if (arguments.front() == "--help" || arguments.front() == "-h")
    return HelpRequest{};
  if (arguments.front() != "mount")
    return usage_error("unknown command " + qv_base::quoted(arguments.front()) +
                       "; the one command is \"mount\"");

  MountCommand command;
  std::optional<std::filesystem::path> mount_point;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string_view word = arguments[at];
    // The value of an option that takes one: the next word.
    const auto value_of =
        [&](std::string_view option) -> std::expected<std::string_view, UsageError> {
      if (at + 1 >= arguments.size())
        return usage_error(std::string(option) + " needs a value");
      // Moves the loop on past the value, so it is not read as a word of its own. The value is
      // taken whatever it looks like: after --lower even "--offloaded" is a path. A repeated
      // option replaces the earlier value.
      return arguments[++at];
    };
    if (word == "--help" || word == "-h")
      return HelpRequest{};
    if (word == "--offloaded") {
      command.kind = VolumeKind::offloaded;
    } else if (word == "--lower" || word == "--image") {
      const auto value = value_of(word);
      if (!value)
        return std::unexpected(value.error());
      if (value->empty())
        return usage_error(std::string(word) + " needs a path, not an empty text");
      (word == "--lower" ? command.lower : command.image) = std::filesystem::path(*value);
    } else if (word == "--size") {
      const auto value = value_of(word);
      if (!value)
        return std::unexpected(value.error());
      const auto bytes = parse_image_size(*value);
      if (!bytes)
        return std::unexpected(bytes.error());
      command.image_bytes = *bytes;
    } else if (word.starts_with("-") && word != "-") {
      // A lone "-" is let through and taken as the mount point.
      return usage_error("unknown option " + qv_base::quoted(word));
    } else if (mount_point) {
      return usage_error("one mount point only; " + qv_base::quoted(word) + " is one too many");
    } else if (word.empty()) {
      return usage_error("the mount point is an empty text");
    } else {
      mount_point = std::filesystem::path(word);
    }
  }
  if (!mount_point)
    return usage_error("missing the mount point");
  // The device allocator maps only bytes the volume wrote itself: a file
  // that only the lower tree provides has no extents to read.
  if (command.lower && command.kind == VolumeKind::offloaded)
    return usage_error(
        "--lower and --offloaded do not go together: an offloaded volume cannot "
        "read the files of a lower tree");
  command.mount_point = std::move(*mount_point);
  return command;
}

}  // namespace quorvelfs_fskit
