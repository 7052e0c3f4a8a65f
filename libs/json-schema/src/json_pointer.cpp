/*
 * Writes and parses JSON Pointers and decodes the percent escapes of a URI fragment. A "$ref"
 * fragment goes through `percent_decoded()` first and `tokens_of()` second. Malformed input gives
 * an empty optional instead of a partial result.
 */
#include "json_pointer.hpp"

#include <charconv>

namespace qv_json_schema::pointer {

// The token "a/b~c" is appended as "/a~1b~0c".
void append_token(std::string& pointer, std::string_view token) {
  pointer += '/';
  for (char c : token) {
    if (c == '~')
      pointer += "~0";
    else if (c == '/')
      pointer += "~1";
    else
      pointer += c;
  }
}

std::optional<std::vector<std::string>> tokens_of(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty())
    return tokens;
  if (pointer.front() != '/')
    return std::nullopt;
  std::string token;
  // The loop runs one step past the end so that the last token is flushed too. "/" therefore
  // yields one empty token, whereas "" yields none.
  for (std::size_t i = 1; i <= pointer.size(); ++i) {
    if (i == pointer.size() || pointer[i] == '/') {
      tokens.push_back(std::move(token));
      token.clear();
    } else if (pointer[i] == '~') {
      if (i + 1 >= pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1'))
        return std::nullopt;
      // Escapes are resolved in a single pass, so "~01" becomes "~1" and is not decoded again into
      // "/".
      token += pointer[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      token += pointer[i];
    }
  }
  return tokens;
}

std::optional<std::string> percent_decoded(std::string_view fragment) {
  std::string out;
  for (std::size_t i = 0; i < fragment.size(); ++i) {
    if (fragment[i] != '%') {
      out += fragment[i];
      continue;
    }
    if (i + 2 >= fragment.size())
      return std::nullopt;
    const char* digits = fragment.data() + i + 1;
    unsigned byte = 0;
    const auto [end, status] = std::from_chars(digits, digits + 2, byte, 16);
    // Both characters must be hex digits: for "%4g" parsing stops after the 4, and `end` shows it.
    if (status != std::errc() || end != digits + 2)
      return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

}  // namespace qv_json_schema::pointer
