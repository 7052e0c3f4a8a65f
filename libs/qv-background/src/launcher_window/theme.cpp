/*
 * Decides whether the launcher is drawn dark and picks colours to match. An explicit override
 * beats the reported system scheme, and the result feeds the dark binding that the card background
 * reads.
 */
#include "qv_background/launcher_window/theme.hpp"

#include <utility>

namespace qv_background::generated_LauncherWindow {

namespace {

// kPalette is indexed by PaletteColor; a reordering would pick wrong colours.
constexpr bool palette_in_enum_order() {
  // Entry i must carry the enumerator whose value is i, because color() indexes the table without
  // searching. Two swapped entries make this false and stop the build.
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    if (static_cast<std::size_t>(kPalette[i].color) != i)
      return false;
  }
  return true;
}
static_assert(palette_in_enum_order());

}  // namespace

bool theme_is_dark(std::string_view theme_override, ColorScheme scheme) {
  if (theme_override == "dark")
    return true;
  if (theme_override == "light")
    return false;
  // Any other override, including an empty one or "Dark", defers to the system. A scheme that is
  // not light counts as dark.
  return scheme != ColorScheme::light;
}

SystemScheme::SystemScheme(std::function<ColorScheme()> reported) {
  scheme.set_binding(std::move(reported));
}

LauncherTheme::LauncherTheme(const SystemScheme& system) {
  // The binding keeps a reference to system, which must therefore outlive this theme.
  dark.set_binding(
      [this, &system] { return theme_is_dark(theme_override.get(), system.scheme.get()); });
  card_background.set_binding([this] {
    const CardBackground& card = kCardBackground;
    return (translucent.get() ? card.translucent : card.opaque).pick(dark.get());
  });
}

Rgba8 LauncherTheme::color(PaletteColor color) const {
  return pick(kPalette[static_cast<std::size_t>(color)].pair);
}

}  // namespace qv_background::generated_LauncherWindow
