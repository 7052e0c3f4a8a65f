/*
 * Writes text as string literals of Vim script, Lua and Emacs Lisp, and reads back a list of
 * strings as Emacs prints it. The writers share one plan: a short escape from a table where there
 * is one, the plain character where that is allowed, else a numeric escape of fixed width. Vim and
 * Lisp text is taken character by character, which replaces bytes that are not UTF-8, while Lua
 * text goes byte by byte and keeps them. The reader is one forward pass of a cursor that stops at
 * the first error.
 */
#include "qv_mux/editor_script_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>

#include "qv_base/error_chain.hpp"
#include "qv_base/utf8.hpp"

namespace qv_mux::editor_text {
namespace {

// A character written with a backslash rather than as it is.
struct Escape {
  char32_t character;
  std::string_view written;
};

// The backslash and the double quote must stay in both tables: either one written bare could
// change where the literal ends.
constexpr std::array<Escape, 6> kVimEscapes{{
    {U'\t', R"(\t)"},
    {U'\r', R"(\r)"},
    {U'\n', R"(\n)"},
    {U'\\', R"(\\)"},
    {U'\'', R"(\')"},
    {U'"', R"(\")"},
}};

// Lua and Emacs Lisp read these five alike.
constexpr std::array<Escape, 5> kLuaAndElispEscapes{{
    {U'\t', R"(\t)"},
    {U'\r', R"(\r)"},
    {U'\n', R"(\n)"},
    {U'\\', R"(\\)"},
    {U'"', R"(\")"},
}};

std::optional<std::string_view> escape_of(std::span<const Escape> table, char32_t character) {
  for (const Escape& escape : table) {
    if (escape.character == character)
      return escape.written;
  }
  return std::nullopt;
}

constexpr bool is_printable_ascii(char32_t character) {
  return character >= U' ' && character <= U'~';
}

constexpr bool is_control(char32_t character) {
  return character < U' ' || character == U'\x7f';
}

// `value` in `base`, left-padded with zeros to `width` digits.
void append_padded(std::string& out, std::uint32_t value, int base, std::size_t width) {
  std::array<char, 32> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, base).ptr;
  const auto length = static_cast<std::size_t>(end - digits.data());
  // The width is a minimum: 7 in base 10 with width 3 gives "007", and a longer number is written
  // whole.
  if (length < width)
    out.append(width - length, '0');
  out.append(digits.data(), length);
}

// Calls `each` with every character of `text` read as UTF-8, a byte that is
// not UTF-8 as U+FFFD.
template <class Each>
void for_each_character(std::string_view text, Each each) {
  while (!text.empty()) {
    // The loop ends because each step takes bytes off the front, so a step must not have length 0.
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(text);
    each(step.code_point);
    text.remove_prefix(step.length);
  }
}

// The reader of printed lists: a cursor over the text.
class PrintedListReader {
 public:
  // Keeps a view, so the printed text must outlive the reader.
  explicit PrintedListReader(std::string_view printed) : text_(printed) {}

  std::expected<std::vector<std::string>, qv_base::ErrorChain> read() {
    skip_white_space();
    // Emacs Lisp prints the empty list as nil. Anything but white space after it is refused by
    // finish().
    if (rest().starts_with("nil")) {
      position_ += 3;
      return finish({});
    }
    if (!take('('))
      return failure("expected \"(\" or \"nil\"");
    std::vector<std::string> strings;
    while (true) {
      // For ("a" "b") the loop takes "a", then "b", then the closing parenthesis; () gives an
      // empty list at once.
      skip_white_space();
      if (take(')'))
        return finish(std::move(strings));
      if (!take('"'))
        return failure("expected a string or \")\"");
      auto string = read_string_body();
      if (!string)
        return std::unexpected(std::move(string).error());
      strings.push_back(std::move(*string));
    }
  }

 private:
  std::string_view rest() const { return text_.substr(position_); }

  // Moves the cursor on a match only, so an error reports the offset of the character that did not
  // fit.
  bool take(char c) {
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }

  void skip_white_space() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                        text_[position_] == '\n' || text_[position_] == '\r'))
      ++position_;
  }

  std::expected<std::vector<std::string>, qv_base::ErrorChain> finish(
      std::vector<std::string> strings) {
    skip_white_space();
    if (position_ != text_.size())
      return failure("unexpected text after the list");
    return strings;
  }

  // An unexpected rather than a full result, so that the list and the string methods can both
  // return it.
  std::unexpected<qv_base::ErrorChain> failure(std::string_view what) const {
    return std::unexpected(qv_base::ErrorChain(
        std::string(what) + " at byte " + std::to_string(position_) + " of " + std::string(text_)));
  }

  // After the opening quote, up to and including the closing one.
  std::expected<std::string, qv_base::ErrorChain> read_string_body() {
    std::string out;
    while (position_ < text_.size()) {
      const char c = text_[position_++];
      if (c == '"')
        return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (position_ == text_.size())
        break;
      const char escaped = text_[position_++];
      switch (escaped) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case '\n':
          break;  // a continued line
        default:
          if (escaped >= '0' && escaped <= '7') {
            // Octal digits stand for one byte: \303\251 becomes the two bytes of a UTF-8 "é".
            out.push_back(read_octal(escaped));
          } else {
            out.push_back(escaped);
          }
      }
    }
    return failure("unterminated string");
  }

  // Up to three octal digits, the first already taken.
  char read_octal(char first) {
    // Three digits at most: in \1012 the digits 101 give 65, "A", and the 2 stays as text.
    unsigned value = static_cast<unsigned>(first - '0');
    for (int more = 0;
         more < 2 && position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '7';
         ++more)
      value = value * 8 + static_cast<unsigned>(text_[position_++] - '0');
    // Three digits reach 511, so the value is cut to its low byte.
    return static_cast<char>(value & 0xff);
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

std::string vim_string_literal(std::string_view text) {
  std::string out = "\"";
  for_each_character(text, [&](char32_t character) {
    if (const auto escape = escape_of(kVimEscapes, character)) {
      out += *escape;
    } else if (is_printable_ascii(character)) {
      out.push_back(static_cast<char>(character));
    } else if (character <= 0xffff) {
      out += R"(\u)";
      append_padded(out, character, 16, 4);
    } else {
      out += R"(\U)";
      append_padded(out, character, 16, 8);
    }
  });
  out.push_back('"');
  return out;
}

std::string lua_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char byte : text) {
    // Unsigned first: a negative char would turn into a huge value instead of one from 128 to 255.
    const auto value = static_cast<unsigned char>(byte);
    if (const auto escape = escape_of(kLuaAndElispEscapes, value)) {
      out += *escape;
    } else if (is_printable_ascii(value)) {
      out.push_back(byte);
    } else {
      out.push_back('\\');
      // Padded since Lua reads up to three digits: byte 7 before a "5" is \0075, whereas \75 would
      // be "K".
      append_padded(out, value, 10, 3);
    }
  }
  out.push_back('"');
  return out;
}

std::string elisp_string_literal(std::string_view text) {
  std::string out = "\"";
  for_each_character(text, [&](char32_t character) {
    if (const auto escape = escape_of(kLuaAndElispEscapes, character)) {
      out += *escape;
    } else if (is_control(character)) {
      // Escape, 27, becomes \033 and delete \177. Characters beyond ASCII are not controls here
      // and go out as UTF-8.
      out.push_back('\\');
      append_padded(out, character, 8, 3);
    } else {
      qv_base::append_utf8(out, character);
    }
  });
  out.push_back('"');
  return out;
}

std::expected<std::vector<std::string>, qv_base::ErrorChain> read_printed_string_list(
    std::string_view printed) {
  return PrintedListReader(printed).read();
}

}  // namespace qv_mux::editor_text
