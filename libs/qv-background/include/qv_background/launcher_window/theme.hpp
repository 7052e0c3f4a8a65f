#pragma once
// The window's two globals, shared by every component of one window:
// SystemScheme, the colour scheme the platform reports for the window, and
// LauncherTheme, which decides between the dark and the light colours and
// names the palette.
//
//   theme.theme_override.set("light");       // the app shell's setting
//   theme.dark.get();                         // false, whatever the system says
//   theme.color(PaletteColor::accent);        // #4453CF
//
// Every colour of the window is a pair chosen by `dark`; the palette below is
// the table of those pairs that the components read by name.

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "qv_platform/ui/color.hpp"
#include "qv_platform/ui/property.hpp"
#include "qv_platform/ui/window_adapter.hpp"

namespace qv_background::generated_LauncherWindow {

using qv_platform::ui::ColorPair;
using qv_platform::ui::ColorScheme;
using qv_platform::ui::Rgba8;

enum class PaletteColor {
  accent,
  accent_soft,
  danger,
  text_faint,
  fill_subtle,
  fill_faint,
  on_accent,
  border,
  text_muted,
  background,
  surface,
  accent_ring,
  text,
  text_strong,
  warning,
};

struct PaletteEntry {
  PaletteColor color;
  std::string_view name;
  ColorPair pair;
};

// The palette, in the theme's declaration order; indexed by PaletteColor.
inline constexpr std::array<PaletteEntry, 15> kPalette = [] {
  using namespace qv_platform::ui::color_literals;
  return std::array<PaletteEntry, 15>{{
      {PaletteColor::accent, "accent", {"#8B9BFF"_rgba, "#4453CF"_rgba}},
      {PaletteColor::accent_soft, "accent_soft", {"#8B9BFF21"_rgba, "#4453CF17"_rgba}},
      {PaletteColor::danger, "danger", {"#FF7A7A"_rgba, "#C82828"_rgba}},
      {PaletteColor::text_faint, "text_faint", {"#74747C"_rgba, "#8E8E96"_rgba}},
      {PaletteColor::fill_subtle, "fill_subtle", {"#FFFFFF0F"_rgba, "#0000000B"_rgba}},
      {PaletteColor::fill_faint, "fill_faint", {"#FFFFFF0D"_rgba, "#0000000A"_rgba}},
      {PaletteColor::on_accent, "on_accent", {"#FFFFFF"_rgba, "#FFFFFF"_rgba}},
      {PaletteColor::border, "border", {"#FFFFFF17"_rgba, "#00000014"_rgba}},
      {PaletteColor::text_muted, "text_muted", {"#A1A1A8"_rgba, "#5C5C63"_rgba}},
      {PaletteColor::background, "background", {"#111113"_rgba, "#FFFFFF"_rgba}},
      {PaletteColor::surface, "surface", {"#111113"_rgba, "#FFFFFF"_rgba}},
      {PaletteColor::accent_ring, "accent_ring", {"#8B9BFF55"_rgba, "#4453CF33"_rgba}},
      {PaletteColor::text, "text", {"#EDEDEF"_rgba, "#18181B"_rgba}},
      {PaletteColor::text_strong, "text_strong", {"#EDEDEF"_rgba, "#18181B"_rgba}},
      {PaletteColor::warning, "warning", {"#F2B35B"_rgba, "#9A5B00"_rgba}},
  }};
}();

// The card behind the launcher's content: opaque, or see-through over the
// native backdrop the app shell installs.
struct CardBackground {
  ColorPair opaque;
  ColorPair translucent;
};
inline constexpr CardBackground kCardBackground = [] {
  using namespace qv_platform::ui::color_literals;
  return CardBackground{{"#1B1B1E"_rgba, "#FFFFFF"_rgba}, {"#1E1E2399"_rgba, "#FFFFFFA6"_rgba}};
}();

// Whether the window shows its dark colours: "dark" and "light" (exactly, in
// that case) override the system; anything else follows it, and an unknown
// scheme counts as dark.
[[nodiscard]] bool theme_is_dark(std::string_view theme_override, ColorScheme scheme);

class SystemScheme {
 public:
  // `reported` reads the scheme of the window's platform window, unknown
  // while there is none; `scheme` follows it.
  explicit SystemScheme(std::function<ColorScheme()> reported);

  qv_platform::ui::Property<ColorScheme> scheme{qv_platform::ui::PropertyName{"scheme"},
                                                ColorScheme::unknown};
};

class LauncherTheme {
 public:
  explicit LauncherTheme(const SystemScheme& system);

  // The app shell's theme setting: "dark", "light", or anything else to
  // follow the system. Starts empty.
  qv_platform::ui::Property<std::string> theme_override{
      qv_platform::ui::PropertyName{"theme_override"}};
  // Set (and never cleared) by the app shell once it draws the card over a
  // native backdrop.
  qv_platform::ui::Property<bool> translucent{qv_platform::ui::PropertyName{"translucent"}};
  // Bound: theme_is_dark(theme_override, the system scheme).
  qv_platform::ui::Property<bool> dark{qv_platform::ui::PropertyName{"dark"}};
  // Bound: kCardBackground by translucent and dark.
  qv_platform::ui::Property<Rgba8> card_background{
      qv_platform::ui::PropertyName{"card_background"}};

  // The palette colour for the current scheme; a binding that calls it
  // follows `dark`.
  [[nodiscard]] Rgba8 color(PaletteColor color) const;
  // A pair of the components' own, picked by `dark` in the same way.
  [[nodiscard]] Rgba8 pick(const ColorPair& pair) const { return pair.pick(dark.get()); }
};

}  // namespace qv_background::generated_LauncherWindow
