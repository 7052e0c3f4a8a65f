#pragma once
// Byte strings written as hexadecimal text in tests.

#include <cctype>
#include <string_view>

#include <qv_ssz/bytes.hpp>

namespace quorvelfs_proto_tests {

// "0a 08 00" (spaces optional) as bytes.
inline qv_ssz::Bytes hex(std::string_view text) {
  qv_ssz::Bytes out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)))
      continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

}  // namespace quorvelfs_proto_tests
