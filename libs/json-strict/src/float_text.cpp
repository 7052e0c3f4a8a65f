/*
 * Takes the shortest scientific form of a double that reads back unchanged, splits it into digits
 * and exponent, and lays the digits out in plain or exponent notation by magnitude.
 */
#include "float_text.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace qv_json::detail {

std::string float_text(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr - buffer);  // "-d.ddde+XX"

  std::string out;
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.')
      digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // value = digits * 10^k; kk is where the decimal point falls in `digits`.
  const int k = exponent - (length - 1);
  const int kk = length + k;

  // 2000.0 arrives as 2e+03, so k is 3 and kk is 4: three zeros are appended. The ".0" keeps whole
  // numbers from reading back as integers.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.0001 has kk -3, hence three zeros before the digit.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Here 1e20 has kk 21; one digit precedes the point, so the exponent is kk - 1.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace qv_json::detail
