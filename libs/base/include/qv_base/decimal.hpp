#pragma once
// Whole unsigned numbers as settings and tool outputs write them: decimal
// digits with at most one leading "+".
//
//   parse_unsigned_decimal<std::uint16_t>("+200")  == 200
//   parse_unsigned_decimal<std::uint16_t>("70000") == nothing (out of range)
//   parse_unsigned_decimal<std::uint32_t>(" 7")    == nothing (no trimming here)
//
// Empty text, a "-", a second "+", white space or any other character gives
// nothing; callers trim first where their format allows white space.

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace qv_base {

template <std::unsigned_integral T>
[[nodiscard]] std::optional<T> parse_unsigned_decimal(std::string_view text) noexcept {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace qv_base
