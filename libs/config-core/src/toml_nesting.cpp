#include "toml_nesting.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config_core/loader.hpp"

namespace config_core::loader {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Bytes that end a bare key; every other byte, non-ASCII ones included, may
// belong to one. Accepting more than TOML does is safe: the measure only has
// to follow every text the reader accepts.
constexpr std::string_view kBareKeyEnd = " \t\r\n.=[]{},#\"'";
// Bytes that end a number, boolean or date-time. Spaces do not: a date and
// a time may be joined by one.
constexpr std::string_view kScalarEnd = ",]}#\r\n";

enum class Container : std::uint8_t { Array, InlineTable };

struct Open {
  Container container;
  std::size_t level;
};

// One pass over the text. Each step returns whether the pass goes on; it
// stops at the first level too deep (leaving the fault) or at the first text
// that is not TOML (leaving none).
class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : text_(text) {
    if (text_.starts_with(kByteOrderMark))
      pos_ = kByteOrderMark.size();
  }

  std::optional<TomlSyntaxError> run() {
    for (;;) {
      skip_space_and_comments();
      if (pos_ >= text_.size())
        return std::nullopt;
      const bool went_on = peek() == '[' ? header() : top_level_key_value();
      if (!went_on || !end_of_line())
        return std::move(fault_);
    }
  }

 private:
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool at(std::string_view token) const {
    return pos_ <= text_.size() && text_.substr(pos_).starts_with(token);
  }
  bool consume(std::string_view token) {
    if (!at(token))
      return false;
    pos_ += token.size();
    return true;
  }

  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t')
      ++pos_;
  }
  void skip_comment() {
    if (peek() != '#')
      return;
    const std::size_t feed = text_.find('\n', pos_);
    pos_ = feed == std::string_view::npos ? text_.size() : feed;
  }
  // Blanks, line ends and comments: between lines, and inside arrays.
  void skip_space_and_comments() {
    for (;;) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        ++pos_;
      else if (c == '#')
        skip_comment();
      else
        return;
    }
  }
  bool end_of_line() {
    skip_blanks();
    skip_comment();
    return pos_ >= text_.size() || consume("\n") || consume("\r\n");
  }

  // Whether `level` is allowed; if not, the fault lies at `where`.
  bool within_limit(std::size_t level, std::size_t where) {
    if (level <= kMaxNesting)
      return true;
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < where; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++column;  // a character starts here: continuation bytes do not count
      }
    }
    fault_ = TomlSyntaxError{
        "tables and arrays nest more than " + std::to_string(kMaxNesting) + " levels deep",
        TomlSyntaxError::Position{line, column}};
    return false;
  }

  // "[a.b]" or "[[a.b]]", whose segments (and array) set the level of the
  // keys below it.
  bool header() {
    const bool array_of_tables = consume("[[");
    if (!array_of_tables)
      ++pos_;
    std::size_t level = array_of_tables ? 1 : 0;
    if (!key(level))
      return false;
    skip_blanks();
    table_level_ = level;
    return consume(array_of_tables ? "]]" : "]");
  }

  // A dotted key; each segment is one level below `level`, which ends at the
  // last segment's level.
  bool key(std::size_t& level) {
    for (;;) {
      skip_blanks();
      if (!within_limit(level + 1, pos_))
        return false;
      ++level;
      if (!key_segment())
        return false;
      skip_blanks();
      if (!consume("."))
        return true;
    }
  }

  bool key_segment() { return quoted_or_run(kBareKeyEnd); }

  bool top_level_key_value() {
    std::size_t level = table_level_;
    return key(level) && equals() && value(level);
  }

  bool equals() {
    skip_blanks();
    if (!consume("="))
      return false;
    skip_blanks();
    return true;
  }

  // One value at `level` and all that nests in it. Open arrays and inline
  // tables are kept on a stack, not in calls, so no text can exhaust the
  // stack of this scan either.
  bool value(std::size_t level) {
    std::vector<Open> open;
    for (;;) {
      // Here a value starts.
      skip_blanks();
      bool just_opened = peek() == '[' || peek() == '{';
      if (just_opened) {
        if (!within_limit(level + 1, pos_))
          return false;
        open.push_back({peek() == '[' ? Container::Array : Container::InlineTable, level + 1});
        ++pos_;
      } else if (!scalar()) {
        return false;
      }
      // Close what ends here, and find where the next value starts, if any.
      for (;; just_opened = false) {
        if (open.empty())
          return true;
        const Open& inner = open.back();
        // Arrays may span lines and end in a comma; inline tables may not.
        const bool array = inner.container == Container::Array;
        const std::string_view close = array ? "]" : "}";
        const auto skip_space = [&] { array ? skip_space_and_comments() : skip_blanks(); };
        skip_space();
        if (consume(close)) {
          open.pop_back();
          continue;
        }
        if (!just_opened && !consume(","))
          return false;
        skip_space();
        if (array && consume(close)) {
          open.pop_back();
          continue;
        }
        level = inner.level;
        if (!array && !(key(level) && equals()))
          return false;
        break;
      }
    }
  }

  // A string, number, boolean or date-time.
  bool scalar() {
    if (at("\"\"\""))
      return multi_line_string("\"\"\"", true);
    if (at("'''"))
      return multi_line_string("'''", false);
    return quoted_or_run(kScalarEnd);
  }

  // A one-line string, or else a run of at least one byte up to one of `ends`.
  bool quoted_or_run(std::string_view ends) {
    if (peek() == '"')
      return basic_string();
    if (peek() == '\'')
      return literal_string();
    const std::size_t end = std::min(text_.find_first_of(ends, pos_), text_.size());
    if (end == pos_)
      return false;
    pos_ = end;
    return true;
  }

  bool basic_string() {
    ++pos_;
    while (pos_ < text_.size() && peek() != '\n') {
      if (peek() == '"') {
        ++pos_;
        return true;
      }
      pos_ += peek() == '\\' ? 2 : 1;
    }
    return false;
  }

  bool literal_string() {
    const std::size_t close = text_.find_first_of("'\n", pos_ + 1);
    if (close == std::string_view::npos || text_[close] != '\'')
      return false;
    pos_ = close + 1;
    return true;
  }

  // """…""" or '''…''': up to two quotes of the content may stand right
  // before the closing three.
  bool multi_line_string(std::string_view quotes, bool escapes) {
    pos_ += quotes.size();
    while (pos_ < text_.size()) {
      if (escapes && peek() == '\\') {
        pos_ += 2;
      } else if (consume(quotes)) {
        for (int extra = 0; extra < 2 && peek() == quotes.front(); ++extra)
          ++pos_;
        return true;
      } else {
        ++pos_;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t table_level_ = 0;  // the level of the last header's table
  std::optional<TomlSyntaxError> fault_;
};

}  // namespace

std::optional<TomlSyntaxError> nesting_fault(std::string_view text) {
  return NestingScan(text).run();
}

}  // namespace config_core::loader
