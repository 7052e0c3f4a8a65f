/*
 * Cuts tool output into fields and leading characters. The splitters return views into the line
 * they were given, so its text must outlive the fields; they never return an empty field, and a
 * blank line gives none.
 */
#include "tool_output.hpp"

#include "qv_base/decimal.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_fs_snapshots_daemon::operations {

std::vector<std::string_view> white_space_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && qv_base::is_ascii_white_space(line[at]))
      ++at;
    const std::size_t start = at;
    while (at < line.size() && !qv_base::is_ascii_white_space(line[at]))
      ++at;
    if (at > start)
      fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

std::vector<std::string_view> unicode_white_space_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    const auto step = qv_base::decode_utf8_step(line.substr(at));
    // Bytes that are not valid UTF-8 count as part of a field, so broken output is not split
    // there.
    if (step.valid && qv_base::is_unicode_white_space(step.code_point)) {
      if (at > start)
        fields.push_back(line.substr(start, at - start));
      // Moves past the white space, so a second one right after it finds nothing to add.
      start = at + step.length;
    }
    at += step.length;
  }
  if (at > start)
    fields.push_back(line.substr(start, at - start));
  return fields;
}

std::optional<std::uint64_t> parse_byte_count(std::string_view field) {
  return qv_base::parse_unsigned_decimal<std::uint64_t>(field);
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Advances by whole characters, so none is cut in half: two characters of "éab" take three
  // bytes. Shorter text is returned whole.
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken)
    at += qv_base::decode_utf8_step(text.substr(at)).length;
  return std::string(text.substr(0, at));
}

}  // namespace qv_fs_snapshots_daemon::operations
