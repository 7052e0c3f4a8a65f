#pragma once
// Colours: four bytes red, green, blue, alpha, written "#RRGGBB" (opaque) or
// "#RRGGBBAA", and the dark/light pairs every colour of the window comes in.
//
//   auto card = Rgba8::parse(text);                 // error naming `text`
//   using namespace qv_platform::ui::color_literals;
//   constexpr ColorPair kText{"#EDEDEF"_rgba, "#18181B"_rgba};  // checked at compile time
//   kText.pick(/*dark=*/theme_dark)

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/hex.hpp"
#include "qv_platform/ui/error.hpp"

namespace qv_platform::ui {

struct Rgba8 {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;

  // "#RRGGBB" or "#RRGGBBAA" (hex digits in either case); nothing for any
  // other text.
  [[nodiscard]] static constexpr std::optional<Rgba8> from_hex(std::string_view text);
  // As from_hex, with an error naming the refused text.
  [[nodiscard]] static std::expected<Rgba8, UiError> parse(std::string_view text);

  // "#RRGGBB" when opaque, else "#RRGGBBAA", upper-case digits.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

inline constexpr Rgba8 kTransparent{0, 0, 0, 0};

// A colour for the dark scheme and one for the light scheme.
struct ColorPair {
  Rgba8 dark;
  Rgba8 light;

  [[nodiscard]] constexpr Rgba8 pick(bool dark_scheme) const { return dark_scheme ? dark : light; }
  friend bool operator==(const ColorPair&, const ColorPair&) = default;
};

constexpr std::optional<Rgba8> Rgba8::from_hex(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text.front() != '#')
    return std::nullopt;
  std::uint8_t bytes[4] = {0, 0, 0, 0xFF};
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    const int high = qv_base::hex_digit_value(text[1 + i * 2]);
    const int low = qv_base::hex_digit_value(text[2 + i * 2]);
    if (high < 0 || low < 0)
      return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Rgba8{bytes[0], bytes[1], bytes[2], bytes[3]};
}

namespace color_literals {

// "#8B9BFF21"_rgba; a text that is not a colour does not compile.
consteval Rgba8 operator""_rgba(const char* text, std::size_t length) {
  const std::optional<Rgba8> color = Rgba8::from_hex(std::string_view(text, length));
  if (!color)
    throw "not a colour: expected #RRGGBB or #RRGGBBAA";
  return *color;
}

}  // namespace color_literals

}  // namespace qv_platform::ui
