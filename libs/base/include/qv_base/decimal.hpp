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

#include <algorithm>
#include <charconv>
#include <concepts>
#include <expected>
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

// The same, or why the text is no such number, in the words integer parsing
// commonly uses (users have met them from other tools): "cannot parse
// integer from empty string", "invalid digit found in string" (a lone "+"
// included) or "number too large to fit in target type".
template <std::unsigned_integral T>
[[nodiscard]] std::expected<T, std::string_view> parse_unsigned_decimal_explained(
    std::string_view text) noexcept {
  if (text.empty())
    return std::unexpected("cannot parse integer from empty string");
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected("invalid digit found in string");
  const auto value = parse_unsigned_decimal<T>(digits);
  if (!value)
    return std::unexpected("number too large to fit in target type");
  return *value;
}

}  // namespace qv_base
