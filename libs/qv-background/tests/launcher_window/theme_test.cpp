// The window theme: dark or light by the app shell's setting and the
// system's scheme, and the card's colour by translucency.

#include <gtest/gtest.h>

#include <memory>

#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using namespace qv_platform::ui::color_literals;
using qv_background::generated_LauncherWindow::testing::HeadlessLauncherBackend;

// Checks how the window's theme settles on dark or light and which colours follow from that. A
// test sets theme_override and translucent on the theme, or sends a system scheme through report,
// and then reads the resulting properties. The backend comes before the window because the window
// is created from it and has to be destroyed first.
class LauncherTheming : public ::testing::Test {
 protected:
  void report(ColorScheme scheme) {
    backend.adapter()->report_scheme(scheme);
    // The report is handled on the event loop, so pending work must run before the theme is read.
    backend.loop().process_pending();
  }

  HeadlessLauncherBackend backend;
  std::unique_ptr<LauncherWindow> window = LauncherWindow::create(backend).value();
  LauncherTheme& theme = window->theme();
};

TEST_F(LauncherTheming, TheSettingOverridesTheSystemOnlyWhenExactlyDarkOrLight) {
  struct Case {
    const char* setting;
    bool on_unknown, on_dark, on_light;
  };
  // Matching is exact: "Dark" and "auto" act like an empty setting and follow the system, with
  // dark as the result when the scheme is unknown.
  const Case cases[] = {
      {"", true, true, false},     {"dark", true, true, true},  {"light", false, false, false},
      {"Dark", true, true, false}, {"auto", true, true, false},
  };
  for (const Case& c : cases) {
    theme.theme_override.set(c.setting);
    // From the second case on, the last report was light, so a dark result here also shows that
    // the old scheme is not remembered.
    report(ColorScheme::unknown);
    EXPECT_EQ(theme.dark.get(), c.on_unknown) << '"' << c.setting << "\" with no reported scheme";
    report(ColorScheme::dark);
    EXPECT_EQ(theme.dark.get(), c.on_dark) << '"' << c.setting << "\" on a dark system";
    report(ColorScheme::light);
    EXPECT_EQ(theme.dark.get(), c.on_light) << '"' << c.setting << "\" on a light system";
  }
}

TEST_F(LauncherTheming, TheCardFollowsTranslucencyAndTheScheme) {
  struct Case {
    bool translucent;
    const char* setting;
    Rgba8 card;
  };
  const Case cases[] = {
      {false, "dark", "#1B1B1E"_rgba},
      {false, "light", "#FFFFFF"_rgba},
      {true, "dark", "#1E1E2399"_rgba},
      {true, "light", "#FFFFFFA6"_rgba},
  };
  for (const Case& c : cases) {
    theme.translucent.set(c.translucent);
    theme.theme_override.set(c.setting);
    EXPECT_EQ(theme.card_background.get(), c.card) << c.setting << " translucent " << c.translucent;
  }
}

TEST_F(LauncherTheming, PaletteColoursArePickedByTheScheme) {
  theme.theme_override.set("dark");
  EXPECT_EQ(theme.color(PaletteColor::accent), "#8B9BFF"_rgba);
  EXPECT_EQ(theme.color(PaletteColor::fill_subtle), "#FFFFFF0F"_rgba);
  theme.theme_override.set("light");
  EXPECT_EQ(theme.color(PaletteColor::accent), "#4453CF"_rgba);
  EXPECT_EQ(theme.color(PaletteColor::warning), "#9A5B00"_rgba);
  EXPECT_EQ(theme.color(PaletteColor::on_accent), "#FFFFFF"_rgba) << "the same in both schemes";
}

}  // namespace
