#pragma once
// Reading the tables `zfs` and `btrfs` print: fields split at runs of white
// space, byte counts, and the start of an output an error message quotes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_fs_snapshots_daemon::operations {

// The fields of `line` between runs of ASCII white space.
[[nodiscard]] std::vector<std::string_view> white_space_fields(std::string_view line);

// The fields of `line` between runs of Unicode white space (tool output read
// as UTF-8).
[[nodiscard]] std::vector<std::string_view> unicode_white_space_fields(std::string_view line);

// A decimal u64 with at most one leading "+", nothing else.
[[nodiscard]] std::optional<std::uint64_t> parse_byte_count(std::string_view field);

// The first `count` characters of the UTF-8 text `text`.
[[nodiscard]] std::string first_characters(std::string_view text, std::size_t count);

}  // namespace qv_fs_snapshots_daemon::operations
