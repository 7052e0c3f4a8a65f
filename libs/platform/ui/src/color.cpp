/*
 * Converts colours from and to hexadecimal text, reporting text that does not parse as an
 * invalid-value error.
 */
#include "qv_platform/ui/color.hpp"

#include <array>

#include "qv_base/quoted.hpp"

namespace qv_platform::ui {

std::expected<Rgba8, UiError> Rgba8::parse(std::string_view text) {
  if (const std::optional<Rgba8> color = from_hex(text))
    return *color;
  return std::unexpected(UiError::invalid_value("invalid colour " + qv_base::quoted(text) +
                                                ": expected #RRGGBB or #RRGGBBAA"));
}

std::string Rgba8::to_string() const {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  const std::array<std::uint8_t, 4> bytes = {red, green, blue, alpha};
  std::string text = "#";
  // Opaque colours leave out the alpha: 255, 128, 0 with alpha 255 gives "#FF8000", with alpha 128
  // "#FF800080".
  const std::size_t shown = alpha == 0xFF ? 3 : 4;
  for (std::size_t i = 0; i < shown; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace qv_platform::ui
