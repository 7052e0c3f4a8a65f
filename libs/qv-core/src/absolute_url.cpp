/*
 * Decides whether a text is an absolute URL and, if not, why; nothing that was parsed is kept.
 * check_absolute_url hands the text to parse_absolute_url, which cleans it into a local copy,
 * splits off the scheme and picks a route by it: file URLs, the other special schemes, or the
 * rest. Later steps work on views into that copy and pass the authority down to the host check,
 * which applies the IPv6, IPv4 or domain rules. The first failure travels back up as a plain
 * string and becomes an ErrorChain only in the exported function. No state is shared between
 * calls.
 */
#include "absolute_url.hpp"

#include <unicode/uidna.h>

#include <qv_base/text.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qv_core::detail {
namespace {

using Failure = std::unexpected<std::string>;

// These texts reach callers unchanged through check_absolute_url, so rewording one changes what
// they see.
constexpr std::string_view kRelativeWithoutBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainCharacter = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";

// The result converts to an expected of either value type used here, so checks and domain_to_ascii
// share it.
Failure fail(std::string_view why) {
  return Failure(std::string(why));
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Requires is_hex(c). Setting bit 0x20 folds upper case to lower: 'B' becomes 'b', giving 1 + 10 =
// 11.
int hex_value(char c) {
  if (is_digit(c))
    return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The explicit length is needed because the set begins with a NUL, which would otherwise end the
// literal.
bool is_forbidden_host_code_point(unsigned char c) {
  constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 18};
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}
// Stricter than the host set: '%' is refused too, because domains are percent-decoded before this
// test and one that is left was not part of a valid escape or was itself encoded.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// Expects a lower-case scheme. "file" is special too but is absent here because parse_absolute_url
// routes it away first.
bool is_special_scheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 5> kSpecial{"ftp", "http", "https", "ws", "wss"};
  return std::ranges::find(kSpecial, scheme) != kSpecial.end();
}

// The standard drops leading and trailing C0 controls and spaces, and every
// tab and newline anywhere, before parsing.
std::string preprocess(std::string_view text) {
  const auto first =
      text.find_first_not_of(std::string_view{"\0\x01\x02\x03\x04\x05\x06\x07"
                                              "\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                                              "\x10\x11\x12\x13\x14\x15\x16\x17"
                                              "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ",
                                              33});
  if (first == std::string_view::npos)
    return {};
  std::size_t last = text.size();
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20)
    --last;
  std::string out;
  out.reserve(last - first);
  for (char c : text.substr(first, last - first)) {
    if (c != '\t' && c != '\n' && c != '\r')
      out.push_back(c);
  }
  return out;
}

// Parses one dotted part of an IPv4 address (decimal, 0x-hex or 0-octal).
// Saturates far above 2^32 so oversized parts still compare as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty())
    return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // The cap also keeps the arithmetic from wrapping: even 2^40 * 16 + 15 fits in 64 bits.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() directly. "a." gives
// "a" and "". The parts are views into the argument.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos)
      return parts;
    start = dot + 1;
  }
}

// The last label alone decides whether a host is treated as IPv4; one trailing dot is ignored.
// "foo.0x1f" therefore counts as numeric and is then refused by check_ipv4 because of "foo".
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit))
    return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<void, std::string> check_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number)
      return fail(kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return fail(kInvalidIpv4);
  }
  const auto limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return fail(kInvalidIpv4);
  return {};
}

// The IPv6 parser of the standard, reduced to its accept/refuse decision.
std::expected<void, std::string> check_ipv6(std::string_view in) {
  // Reading past the end yields NUL, which matches no digit, dot or colon, so lookahead needs no
  // bounds checks.
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  std::size_t p = 0;
  int piece_index = 0;
  bool compressed = false;
  // A leading colon is valid only as "::", which counts as one piece here and uses up the single
  // compression allowed.
  if (at(0) == ':') {
    if (at(1) != ':')
      return fail(kInvalidIpv6);
    p = 2;
    ++piece_index;
    compressed = true;
  }
  while (p < in.size()) {
    if (piece_index == 8)
      return fail(kInvalidIpv6);
    // A colon where a piece should start is the second half of "::", since the first was consumed
    // after the previous piece.
    if (in[p] == ':') {
      if (compressed)
        return fail(kInvalidIpv6);
      ++p;
      ++piece_index;
      compressed = true;
      continue;
    }
    int length = 0;
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return fail(kInvalidIpv6);
      // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them again
      // as decimal.
      p -= static_cast<std::size_t>(length);
      // The tail fills two of the eight pieces, so at most six may come before it.
      if (piece_index > 6)
        return fail(kInvalidIpv6);
      int numbers_seen = 0;
      while (p < in.size()) {
        if (numbers_seen > 0) {
          if (in[p] != '.' || numbers_seen >= 4)
            return fail(kInvalidIpv6);
          ++p;
        }
        if (!is_digit(at(p)))
          return fail(kInvalidIpv6);
        int value = -1;
        while (is_digit(at(p))) {
          const int digit = in[p] - '0';
          // A digit after a leading zero is refused: "0" passes, "01" does not.
          if (value == 0)
            return fail(kInvalidIpv6);
          value = value < 0 ? digit : value * 10 + digit;
          if (value > 255)
            return fail(kInvalidIpv6);
          ++p;
        }
        ++numbers_seen;
        // Two decimal bytes make one 16-bit piece.
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece_index;
      }
      if (numbers_seen != 4)
        return fail(kInvalidIpv6);
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused, as in "1:"; "1::" passes because its second colon is
      // handled at the top of the loop.
      if (p == in.size())
        return fail(kInvalidIpv6);
    } else if (p < in.size()) {
      // Also catches a fifth hex digit: "12345" stops after four with '5' still unread.
      return fail(kInvalidIpv6);
    }
    ++piece_index;
  }
  // Without "::" all eight pieces must be written out: "1:2:3" fails, "::1" passes.
  if (!compressed && piece_index != 8)
    return fail(kInvalidIpv6);
  return {};
}

// Malformed escapes are copied as they are, so "%4" and "%zz" stay unchanged.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// UTS #46 processing as the URL Standard configures it: non-transitional,
// no hyphen or DNS-length checks, no STD3 rules.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  const bool ascii = std::ranges::none_of(domain, [](char c) { return (c & 0x80) != 0; });
  // Plain ASCII needs only lower-casing. Text containing "xn--" still goes through ICU, because an
  // encoded label has to be validated.
  std::string lowered = qv_base::to_ascii_lower(domain);
  if (ascii && lowered.find("xn--") == std::string::npos)
    return lowered;

  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                      &status),
      &uidna_close);
  if (U_FAILURE(status))
    return fail(kInvalidIdn);
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const auto length =
      uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name through info.errors and not through status, so both are tested.
  // A result too long for the buffer sets a failing status and is refused.
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || length <= 0) {
    return fail(kInvalidIdn);
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::expected<void, std::string> check_host(std::string_view host, bool special) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 2)
      return fail(kInvalidIpv6);
    return check_ipv6(host.substr(1, host.size() - 2));
  }
  // Other schemes keep the host opaque: no decoding, no IDNA, no IPv4 reading, and '%' is allowed.
  if (!special) {
    if (std::ranges::any_of(host, [](char c) {
          return is_forbidden_host_code_point(static_cast<unsigned char>(c));
        })) {
      return fail(kInvalidDomainCharacter);
    }
    return {};
  }
  // Decoding must come before the character and IPv4 tests, or escapes would hide from them:
  // "a%2Fb" becomes "a/b" and is refused for its slash.
  const auto ascii = domain_to_ascii(percent_decode(host));
  if (!ascii)
    return std::unexpected(ascii.error());
  if (ascii->empty())
    return fail(kInvalidIdn);
  if (std::ranges::any_of(*ascii, [](char c) {
        return is_forbidden_domain_code_point(static_cast<unsigned char>(c));
      })) {
    return fail(kInvalidDomainCharacter);
  }
  if (ends_in_number(*ascii))
    return check_ipv4(*ascii);
  return {};
}

// Authority up to its end: credentials (dropped), host and optional port.
std::expected<void, std::string> check_authority(std::string_view rest, bool special) {
  const std::string_view terminators = special ? "/?#\\" : "/?#";
  auto authority = rest.substr(0, rest.find_first_of(terminators));
  // The last '@' ends the credentials, so in "u:p@q@host" the host is "host".
  if (const auto at_sign = authority.rfind('@'); at_sign != std::string_view::npos) {
    authority.remove_prefix(at_sign + 1);
    if (authority.empty())
      return fail(kEmptyHost);
  }
  // Colons inside brackets belong to an IPv6 address: "[::1]:80" splits before "80".
  bool inside_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[')
      inside_brackets = true;
    if (authority[i] == ']')
      inside_brackets = false;
    if (authority[i] == ':' && !inside_brackets) {
      colon = i;
      break;
    }
  }
  const auto host = authority.substr(0, colon);
  if (host.empty() && (special || colon != std::string_view::npos))
    return fail(kEmptyHost);
  if (!host.empty()) {
    if (auto checked = check_host(host, special); !checked)
      return checked;
  }
  if (colon != std::string_view::npos) {
    const auto port = authority.substr(colon + 1);
    if (!std::ranges::all_of(port, is_digit))
      return fail(kInvalidPort);
    // Leading zeros do not count: "00080" leaves "80", and "0" or an empty port leaves nothing and
    // passes.
    const auto significant = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    // Texts of equal length compare in numeric order, so "65536" is refused without a conversion
    // that could overflow.
    if (significant.size() > 5 || (significant.size() == 5 && significant > "65535")) {
      return fail(kInvalidPort);
    }
  }
  return {};
}

std::expected<void, std::string> check_file_url(std::string_view rest) {
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1]))
    return {};
  rest.remove_prefix(2);
  const auto host = rest.substr(0, rest.find_first_of("/\\?#"));
  const bool drive_letter =
      host.size() == 2 && is_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
  if (host.empty() || drive_letter)
    return {};
  return check_host(host, /*special=*/true);
}

std::expected<void, std::string> parse_absolute_url(std::string_view text) {
  const std::string input = preprocess(text);
  if (input.empty() || !is_alpha(input[0]))
    return fail(kRelativeWithoutBase);
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  // "example.com/path" stops at the slash and counts as relative, whereas "localhost:8080" passes
  // with "localhost" as its scheme.
  if (colon == input.size() || input[colon] != ':')
    return fail(kRelativeWithoutBase);

  // Schemes ignore case, and the comparisons below expect lower case.
  const std::string scheme = qv_base::to_ascii_lower(std::string_view(input).substr(0, colon));
  const std::string_view rest = std::string_view(input).substr(colon + 1);
  if (scheme == "file")
    return check_file_url(rest);
  if (is_special_scheme(scheme)) {
    // Special schemes accept any run of slashes or backslashes before the authority.
    return check_authority(rest.substr(std::min(rest.find_first_not_of("/\\"), rest.size())),
                           /*special=*/true);
  }
  if (rest.starts_with("//"))
    return check_authority(rest.substr(2), /*special=*/false);
  return {};  // an opaque path, which cannot fail
}

}  // namespace

std::expected<void, qv_base::ErrorChain> check_absolute_url(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  if (!parsed)
    return std::unexpected(qv_base::ErrorChain(std::move(parsed).error()));
  return {};
}

}  // namespace qv_core::detail
