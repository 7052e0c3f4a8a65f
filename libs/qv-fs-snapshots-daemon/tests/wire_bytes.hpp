#pragma once
// Small builders for golden wire bytes, so a test reads as the layout it
// expects: hex("02 08000000") + text("pool@snap").

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qv_fs_snapshots_daemon/byte_string.hpp"

namespace qv_fs_snapshots_daemon::testing {

using types::ByteString;

// Hex digits, white space ignored. Throws on a malformed literal: a broken
// test table should fail loudly.
inline ByteString hex(std::string_view digits) {
  ByteString out;
  int high = -1;
  for (char c : digits) {
    if (std::isspace(static_cast<unsigned char>(c)))
      continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw std::invalid_argument("not hex");
    const int nibble =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0)
    throw std::invalid_argument("odd number of hex digits");
  return out;
}

inline ByteString text(std::string_view chars) {
  return ByteString(chars.begin(), chars.end());
}

inline ByteString operator+(ByteString left, const ByteString& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

inline std::string to_hex(const ByteString& bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace qv_fs_snapshots_daemon::testing
