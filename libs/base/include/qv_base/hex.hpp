#pragma once
// The value of one hexadecimal digit, in either case: hex_digit_value('b')
// == 11; -1 for a character that is not one.

namespace qv_base {

[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace qv_base
