// A recursive-descent parser whose error texts and positions follow the
// JSON reader that the daemon and the other clients of this system use, so a
// refused text reads the same in every component. "error at" positions count
// the bytes consumed so far; "peek" positions also count the offending byte.

#include "qv_json/parse.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "qv_base/hex.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace qv_json {
namespace {

// Also the text for input that ends inside a literal or a number, or right after a comma in a list
// or object.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";

// What lists and objects differ in where their entries are separated.
struct Brackets {
  char close;
  std::string_view eof_message;
  std::string_view expected_separator;
};
constexpr Brackets kList{']', "EOF while parsing a list", "expected `,` or `]`"};
constexpr Brackets kObject{'}', "EOF while parsing an object", "expected `,` or `}`"};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Holds a single cursor, i_, that all methods advance; each one starts where the previous one
// stopped. The first error ends the parse: it is handed up unchanged through every level, and
// nothing resumes from the cursor afterwards. An instance therefore serves one document.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Only blanks may follow the value: "1 2" is refused with offset 3, which counts the 2.
  std::expected<Value, Error> parse_document() {
    auto value = parse_value();
    if (!value)
      return value;
    skip_blanks();
    if (i_ < text_.size())
      return std::unexpected(peek_error("trailing characters"));
    return value;
  }

 private:
  Error error_here(std::string_view message) const { return Error(std::string(message), i_); }
  Error peek_error(std::string_view message) const {
    // At the end of the text there is no offending byte to count, so the offset stops at the
    // text's size. In "[1 2]" the cursor is at 3 and the offset is 4; in "[1" it stays 2.
    return Error(std::string(message), std::min(i_ + 1, text_.size()));
  }

  bool at_end() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }

  void skip_blanks() { i_ = qv_json::skip_blanks(text_, i_); }

  std::expected<Value, Error> parse_value() {
    skip_blanks();
    if (at_end())
      return std::unexpected(peek_error(kEofValue));
    // Taken after the blanks, so the source range starts at the value's own first byte.
    const std::size_t begin = i_;
    std::expected<Value, Error> value;
    switch (peek()) {
      case 'n':
        ++i_;
        value = parse_literal("ull", Value());
        break;
      case 't':
        ++i_;
        value = parse_literal("rue", Value(true));
        break;
      case 'f':
        ++i_;
        value = parse_literal("alse", Value(false));
        break;
      case '-':
        ++i_;
        value = parse_number(begin, false);
        break;
      case '"': {
        ++i_;
        auto text = parse_string();
        if (!text)
          return std::unexpected(std::move(text).error());
        value = Value(std::move(*text));
        break;
      }
      case '[':
      case '{':
        // The counter starts at kMaxDepth + 1, so kMaxDepth nested containers pass and one more
        // brings it to zero. This bounds the recursion through parse_array and parse_object, and
        // with it the stack that deeply nested input can use.
        if (--remaining_depth_ == 0)
          return std::unexpected(peek_error("recursion limit exceeded"));
        ++i_;
        // The cursor has already moved past the bracket, so the choice looks back at `begin`.
        value = peek_at(begin) == '[' ? parse_array() : parse_object();
        ++remaining_depth_;
        break;
      default:
        if (is_digit(peek())) {
          value = parse_number(begin, true);
        } else {
          return std::unexpected(peek_error("expected value"));
        }
    }
    // The range is half-open: i_ stands just past the value's last byte. Reader takes its error
    // offsets from these ranges.
    if (value)
      value->set_source(SourceRange{begin, i_});
    return value;
  }

  char peek_at(std::size_t index) const { return text_[index]; }

  // The caller has consumed the first letter. A wrong letter is consumed before it is refused, so
  // the offset counts it: "nul1" fails at 4.
  std::expected<Value, Error> parse_literal(std::string_view rest, Value value) {
    for (char expected : rest) {
      if (at_end())
        return std::unexpected(error_here(kEofValue));
      if (text_[i_++] != expected)
        return std::unexpected(error_here("expected ident"));
    }
    return value;
  }

  // Integers that fit stay exact; everything else becomes a double.
  std::expected<Value, Error> parse_number(std::size_t begin, bool positive) {
    if (at_end())
      return std::unexpected(error_here(kEofValue));
    // The cursor is at the first digit here, since a minus sign was consumed by parse_value while
    // `begin` still points at it.
    const char first = text_[i_++];
    std::uint64_t significand = 0;
    bool overflowed = false;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused at the 1.
    if (first == '0') {
      if (!at_end() && is_digit(peek()))
        return std::unexpected(peek_error("invalid number"));
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (!at_end() && is_digit(peek())) {
        const auto digit = static_cast<std::uint64_t>(peek() - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently.
        // 18446744073709551615 still fits; with a final 6 the limit becomes 1844674407370955160,
        // one less than the significand, and the number overflows. Its remaining digits are still
        // stepped over.
        if (!overflowed && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflowed = true;
        }
        if (!overflowed)
          significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return std::unexpected(error_here("invalid number"));
    }

    // An integer too large for 64 bits is read again as a double from its full text, so the
    // partial significand is not used.
    bool is_float = overflowed;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      if (at_end())
        return std::unexpected(peek_error(kEofValue));
      if (!is_digit(peek()))
        return std::unexpected(peek_error("invalid number"));
      while (!at_end() && is_digit(peek()))
        ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-'))
        ++i_;
      if (at_end())
        return std::unexpected(error_here(kEofValue));
      if (!is_digit(text_[i_++]))
        return std::unexpected(error_here("invalid number"));
      while (!at_end() && is_digit(peek()))
        ++i_;
    }

    if (!is_float) {
      if (positive)
        return Value(significand);
      constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
      // -0 and magnitudes beyond the signed range are doubles, as in the
      // reader the daemon uses.
      if (significand == 0 || significand > kMinMagnitude) {
        return Value(-static_cast<double>(significand));
      }
      // 2^63 has no positive counterpart in a signed 64-bit integer, so the smallest value is
      // named directly instead of being negated.
      if (significand == kMinMagnitude)
        return Value(std::numeric_limits<std::int64_t>::min());
      return Value(-static_cast<std::int64_t>(significand));
    }
    return to_double(text_.substr(begin, i_ - begin));
  }

  std::expected<Value, Error> to_double(std::string_view digits) {
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars reports too large and too small alike and leaves `value` untouched, so strtod
    // tells them apart: 1e-400 gives 0, 1e400 gives infinity. strtod needs a terminated string,
    // hence the copy.
    if (result.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow has no double and is refused.
      const std::string copy(digits);
      const double approximation = std::strtod(copy.c_str(), nullptr);
      if (approximation == 0.0)
        return Value(digits.front() == '-' ? -0.0 : 0.0);
      return std::unexpected(error_here("number out of range"));
    }
    return Value(value);
  }

  // After the opening quote; leaves i_ past the closing quote.
  std::expected<std::string, Error> parse_string() {
    std::string out;
    // Start of the run of plain bytes not yet copied to `out`; runs are appended whole, when an
    // escape or the closing quote ends them.
    std::size_t start = i_;
    for (;;) {
      while (i_ < text_.size()) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character without this cast.
        const auto c = static_cast<unsigned char>(text_[i_]);
        if (c == '"' || c == '\\' || c < 0x20)
          break;
        ++i_;
      }
      if (at_end())
        return std::unexpected(error_here(kEofString));
      const char c = peek();
      if (c == '"') {
        out.append(text_.substr(start, i_ - start));
        ++i_;
        // Checked once over the decoded string, so the error's offset lies past the closing quote,
        // wherever the bad bytes were.
        if (!qv_base::is_valid_utf8(out)) {
          return std::unexpected(error_here("invalid unicode code point"));
        }
        return out;
      }
      if (c == '\\') {
        // The pending run has to be copied before parse_escape appends its character, or the two
        // would swap places.
        out.append(text_.substr(start, i_ - start));
        ++i_;
        if (auto escaped = parse_escape(out); !escaped)
          return std::unexpected(escaped.error());
        start = i_;
        continue;
      }
      ++i_;
      return std::unexpected(
          error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
  }

  // Starts just past the backslash and appends the decoded character to `out`. Each refused byte
  // has been consumed, so the offset counts it.
  std::expected<void, Error> parse_escape(std::string& out) {
    if (at_end())
      return std::unexpected(error_here(kEofString));
    switch (text_[i_++]) {
      case '"':
        out.push_back('"');
        return {};
      case '\\':
        out.push_back('\\');
        return {};
      case '/':
        out.push_back('/');
        return {};
      case 'b':
        out.push_back('\b');
        return {};
      case 'f':
        out.push_back('\f');
        return {};
      case 'n':
        out.push_back('\n');
        return {};
      case 'r':
        out.push_back('\r');
        return {};
      case 't':
        out.push_back('\t');
        return {};
      case 'u':
        break;
      default:
        return std::unexpected(error_here("invalid escape"));
    }
    auto unit = parse_hex4();
    if (!unit)
      return std::unexpected(unit.error());
    char32_t code_point = *unit;
    // A low surrogate is valid only as the second half of a pair, and that half is read further
    // down.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      return std::unexpected(error_here("lone leading surrogate in hex escape"));
    }
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      for (char expected : {'\\', 'u'}) {
        if (at_end())
          return std::unexpected(error_here(kEofString));
        if (text_[i_++] != expected) {
          return std::unexpected(error_here("unexpected end of hex escape"));
        }
      }
      auto low = parse_hex4();
      if (!low)
        return std::unexpected(low.error());
      if (*low < 0xDC00 || *low > 0xDFFF) {
        return std::unexpected(error_here("lone leading surrogate in hex escape"));
      }
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
    }
    qv_base::append_utf8(out, code_point);
    return {};
  }

  std::expected<char32_t, Error> parse_hex4() {
    // The cursor jumps to the end so that the error is placed there. The subtraction relies on i_
    // never exceeding the text's size, since it would wrap otherwise.
    if (text_.size() - i_ < 4) {
      i_ = text_.size();
      return std::unexpected(error_here(kEofString));
    }
    char32_t value = 0;
    for (int n = 0; n < 4; ++n) {
      const int digit = qv_base::hex_digit_value(text_[i_++]);
      if (digit < 0)
        return std::unexpected(error_here("invalid escape"));
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // Steps over the blanks and, after the first entry, the comma that leads to
  // the next entry of a list or object; true when the closing bracket stands
  // there instead (and is consumed).
  std::expected<bool, Error> at_closing_bracket(const Brackets& brackets, bool first) {
    skip_blanks();
    if (at_end())
      return std::unexpected(peek_error(brackets.eof_message));
    if (peek() == brackets.close) {
      ++i_;
      return true;
    }
    // For the first entry a comma is not looked for here; "[," is left to parse_value, which
    // refuses it.
    if (!first) {
      if (peek() != ',')
        return std::unexpected(peek_error(brackets.expected_separator));
      ++i_;
      skip_blanks();
      // After a comma a value is due, so "[1," reports the end of a value while "[1" reports the
      // end of a list.
      if (at_end())
        return std::unexpected(peek_error(kEofValue));
      if (peek() == brackets.close)
        return std::unexpected(peek_error("trailing comma"));
    }
    // The cursor is now on the entry's first byte and not at the end, which is why parse_object
    // may call peek() without a test.
    return false;
  }

  std::expected<Value, Error> parse_array() {
    Array elements;
    for (bool first = true;; first = false) {
      if (QV_TRY(at_closing_bracket(kList, first)))
        return Value(std::move(elements));
      auto element = parse_value();
      if (!element)
        return element;
      elements.push_back(std::move(*element));
    }
  }

  // Members are stored in text order, repeated keys included; dealing with duplicates is left to
  // the code that reads the value.
  std::expected<Value, Error> parse_object() {
    Object members;
    for (bool first = true;; first = false) {
      if (QV_TRY(at_closing_bracket(kObject, first)))
        return Value(std::move(members));
      if (peek() != '"')
        return std::unexpected(peek_error("key must be a string"));
      ++i_;
      auto key = parse_string();
      if (!key)
        return std::unexpected(std::move(key).error());
      skip_blanks();
      // Blanks before the colon are counted in: for {"a" :1} key_end is 5, the offset of the
      // colon.
      const std::size_t key_end = i_;
      if (at_end())
        return std::unexpected(peek_error(kObject.eof_message));
      if (peek() != ':')
        return std::unexpected(peek_error("expected `:`"));
      ++i_;
      auto value = parse_value();
      if (!value)
        return value;
      members.push_back(Member{std::move(*key), std::move(*value), key_end});
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  // One more than the limit because parse_value decrements first and then compares with zero.
  std::size_t remaining_depth_ = kMaxDepth + 1;
};

}  // namespace

// Parser errors carry only an offset; line and column are worked out here, once, where the whole
// text is at hand.
std::expected<Value, Error> parse(std::string_view text) {
  auto value = Parser(text).parse_document();
  if (!value)
    return std::unexpected(std::move(value).error().located_in(text));
  return value;
}

}  // namespace qv_json
