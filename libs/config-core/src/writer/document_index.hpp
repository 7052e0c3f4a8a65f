#pragma once
// Where things are in a TOML text: every table header and every key with the
// byte span of its value. The text must already have passed toml++, so the
// scanner only tells items apart; it does not check them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace config_core::writer::index {

using Key = std::vector<std::string>;

struct Entry {
  Key key;                     // decoded segments, relative to the section or inline table
  std::size_t line_begin = 0;  // start of the line holding the key
  std::size_t line_end = 0;    // past the line's newline (or the end of text)
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  bool inline_table = false;
  std::vector<Entry> children;  // entries of an inline table
  std::size_t close_brace = 0;  // offset of an inline table's "}"
};

struct Section {
  Key header;  // empty for the root section
  bool array_of_tables = false;
  std::size_t begin = 0;       // start of the header line
  std::size_t body_begin = 0;  // past the header line
  std::size_t end = 0;         // start of the next header line, or the text's end
  std::vector<Entry> entries;
};

struct Index {
  std::vector<Section> sections;  // the root section first
};

[[nodiscard]] Index scan(std::string_view text);

}  // namespace config_core::writer::index
