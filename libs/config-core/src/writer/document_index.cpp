/*
 * Walks a TOML text once from front to back and notes the byte offsets at which headers, keys and
 * values begin and end. The methods share one cursor, pos_: a reading method starts on the first
 * byte of its item and leaves the cursor just past it, so the order of the calls follows the
 * grammar. run() tells blank lines, headers and keys apart, key_value() reads the key, and value()
 * either indexes an inline table or steps over anything else. Keys are decoded to plain text,
 * while values are only measured.
 */
#include "document_index.hpp"

#include <cctype>
#include <cstdint>

namespace config_core::writer::index {

namespace {

// The cast is needed because isalnum is undefined for negative arguments, which bytes above 0x7F
// give where char is signed. The '\0' that peek() returns at the end of the text is not a key
// character, so it ends a bare key.
bool is_bare_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// Each branch puts the high bits in a lead byte and six bits in each byte after it. For 0xE9 the
// second branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  Index run() {
    Index index;
    // The root section exists before the first header is seen, so keys at the top have a place to
    // go and sections.back() is valid throughout the loop.
    index.sections.push_back(Section{});
    while (pos_ < text_.size()) {
      // Taken before the blanks are skipped, so an indented key or header has its indentation
      // inside its span.
      const std::size_t line_begin = pos_;
      skip_blanks();
      if (at_line_end()) {
        skip_comment_and_newline();
        continue;
      }
      if (peek() == '[') {
        // A section runs up to the next header line, so comments and blank lines above a header
        // belong to the section before it. header() consumes its own newline, which is why this
        // branch does not skip one.
        index.sections.back().end = line_begin;
        index.sections.push_back(header(line_begin));
        continue;
      }
      // line_end can only be set once the cursor is past the trailing comment and the newline. For
      // a value that spans several lines it therefore lies after the last of them.
      index.sections.back().entries.push_back(key_value(line_begin));
      skip_comment_and_newline();
      index.sections.back().entries.back().line_end = pos_;
    }
    index.sections.back().end = text_.size();
    return index;
  }

 private:
  // Looking past the end gives '\0' instead of reading out of range. Loops that wait for one
  // particular character still need their own test of pos_, since '\0' would never stop them.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool starts_with(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t')
      ++pos_;
  }
  // '\r' counts as a line end so that an empty line in a CRLF text is not taken for a key.
  bool at_line_end() const {
    const char c = peek();
    return pos_ >= text_.size() || c == '\n' || c == '\r' || c == '#';
  }
  void skip_comment_and_newline() {
    skip_blanks();
    if (peek() == '#')
      while (pos_ < text_.size() && peek() != '\n')
        ++pos_;
    // Without a comment the cursor may still stand on the '\r' of a CRLF pair; this moves it to
    // the '\n' that is consumed next.
    while (pos_ < text_.size() && peek() != '\n')
      ++pos_;
    if (peek() == '\n')
      ++pos_;
  }
  // Blanks, newlines and comments, as allowed inside arrays.
  void skip_space_in_array() {
    for (;;) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && peek() != '\n')
          ++pos_;
      } else {
        return;
      }
    }
  }

  // For "[[a.b]]" two brackets are passed, key() returns a and b and stops at the first "]", and
  // two more brackets are passed. body_begin is then the first byte of the following line.
  Section header(std::size_t line_begin) {
    Section section;
    section.begin = line_begin;
    section.array_of_tables = starts_with("[[");
    pos_ += section.array_of_tables ? 2 : 1;
    section.header = key();
    pos_ += section.array_of_tables ? 2 : 1;
    skip_comment_and_newline();
    section.body_begin = pos_;
    return section;
  }

  // Leaves line_end unset, because the rest of the line is consumed by run().
  Entry key_value(std::size_t line_begin) {
    Entry entry;
    entry.line_begin = line_begin;
    entry.key = key();
    skip_blanks();
    ++pos_;  // "="
    skip_blanks();
    value(entry);
    return entry;
  }

  // Blanks around the dots are dropped, while a dot inside quotes is content: a . "b.c" gives the
  // two segments a and b.c. Skipping blanks before the return leaves the cursor on the "=" or "]"
  // that the caller steps over.
  Key key() {
    Key segments;
    for (;;) {
      skip_blanks();
      segments.push_back(simple_key());
      skip_blanks();
      if (peek() != '.')
        return segments;
      ++pos_;
    }
  }

  // Bare, literal and basic spellings of one name give the same string, so keys can be compared by
  // content. In a literal key a backslash is an ordinary character, hence the plain copy between
  // the quotes.
  std::string simple_key() {
    if (peek() == '"')
      return basic_string_content();
    if (peek() == '\'') {
      const std::size_t close = text_.find('\'', pos_ + 1);
      std::string content(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return content;
    }
    const std::size_t begin = pos_;
    while (is_bare_key_char(peek()))
      ++pos_;
    return std::string(text_.substr(begin, pos_ - begin));
  }

  std::string basic_string_content() {
    std::string content;
    ++pos_;
    while (pos_ < text_.size() && peek() != '"') {
      if (peek() != '\\') {
        content += text_[pos_++];
        continue;
      }
      const char escape = peek(1);
      // Backslash and letter are passed together, so an escaped quote cannot end the loop. The
      // default branch then adds the quote or backslash itself.
      pos_ += 2;
      switch (escape) {
        case 'b':
          content += '\b';
          break;
        case 't':
          content += '\t';
          break;
        case 'n':
          content += '\n';
          break;
        case 'f':
          content += '\f';
          break;
        case 'r':
          content += '\r';
          break;
        case 'u':
        case 'U': {
          // The short form has four hex digits and the long form eight; pos_ already stands on the
          // first digit here.
          const std::size_t digits = escape == 'u' ? 4 : 8;
          const std::string hex(text_.substr(pos_, digits));
          append_utf8(content, static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
          pos_ += digits;
          break;
        }
        default:
          content += escape;
          break;
      }
    }
    ++pos_;
    return content;
  }

  void value(Entry& entry) {
    // The span is half open and leaves out blanks and comments after the value, so replacing it
    // keeps the rest of the line.
    entry.value_begin = pos_;
    if (peek() == '{') {
      entry.inline_table = true;
      inline_table(entry);
    } else {
      skip_value();
    }
    entry.value_end = pos_;
  }

  // Each turn handles a closing brace, a comma or one child, and a child whose value is an inline
  // table is indexed recursively through value(). A child has no line of its own: line_begin is
  // where its key starts and line_end equals its value_end.
  void inline_table(Entry& entry) {
    ++pos_;
    for (;;) {
      skip_blanks();
      if (peek() == '}') {
        entry.close_brace = pos_++;
        return;
      }
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      Entry child;
      child.line_begin = pos_;
      child.key = key();
      skip_blanks();
      ++pos_;  // "="
      skip_blanks();
      value(child);
      child.line_end = pos_;
      entry.children.push_back(std::move(child));
    }
  }

  // The triple quotes are tested first, because they also begin with a single quote character and
  // would otherwise pass for an empty string.
  void skip_value() {
    if (starts_with("\"\"\"")) {
      skip_multiline('"');
    } else if (starts_with("'''")) {
      skip_multiline('\'');
    } else if (peek() == '"') {
      ++pos_;
      while (pos_ < text_.size() && peek() != '"')
        pos_ += peek() == '\\' ? 2 : 1;
      ++pos_;
    } else if (peek() == '\'') {
      pos_ = text_.find('\'', pos_ + 1) + 1;
    } else if (peek() == '[') {
      ++pos_;
      for (;;) {
        skip_space_in_array();
        if (peek() == ']' || pos_ >= text_.size()) {
          ++pos_;
          return;
        }
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        // The entry is thrown away: inline tables inside arrays are parsed only to find their end,
        // and their keys do not reach the index.
        if (peek() == '{') {
          Entry nested;
          inline_table(nested);
        } else {
          skip_value();
        }
      }
    } else if (peek() == '{') {
      Entry nested;
      inline_table(nested);
    } else {
      skip_scalar();
    }
  }

  // Only the double-quoted form knows escapes, so a backslash is skipped with its next character
  // there and is plain content in the other form.
  void skip_multiline(char quote) {
    pos_ += 3;
    for (;;) {
      if (pos_ >= text_.size())
        return;
      if (quote == '"' && peek() == '\\') {
        pos_ += 2;
        continue;
      }
      if (peek() == quote && peek(1) == quote && peek(2) == quote) {
        pos_ += 3;
        // Up to two quotes of the content may sit right before the closing three.
        while (peek() == quote)
          ++pos_;
        return;
      }
      ++pos_;
    }
  }

  // For "1979-05-27 07:32:00" the first loop stops at the space after 10 characters, the dashes
  // sit at offsets 4 and 7 and a digit follows, so the time is taken in too. "1979-05-27 # note"
  // ends at the space. The length is tested first, which keeps both offsets in range.
  void skip_scalar() {
    const std::size_t begin = pos_;
    auto stops = [&] {
      const char c = peek();
      return pos_ >= text_.size() || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' ||
             c == ',' || c == ']' || c == '}';
    };
    while (!stops())
      ++pos_;
    // A date and a time may be joined by one space: "1979-05-27 07:32:00".
    const bool date = pos_ - begin == 10 && text_[begin + 4] == '-' && text_[begin + 7] == '-';
    if (date && peek() == ' ' && std::isdigit(static_cast<unsigned char>(peek(1))) != 0) {
      ++pos_;
      while (!stops())
        ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Index scan(std::string_view text) {
  return Scanner(text).run();
}

}  // namespace config_core::writer::index
