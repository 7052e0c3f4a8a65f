// The launcher's font and theme, and the size check of the diagnostic modes.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "environment_lookup.hpp"
#include "launcher_window/headless_launcher_backend.hpp"
#include "qv_background/app_shell/launcher_visuals.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"

namespace {

using namespace qv_background;
using generated_LauncherWindow::LauncherWindow;
using generated_LauncherWindow::testing::HeadlessLauncherBackend;

using qv_background::test_fixtures::lookup;

// Applies the launcher's font and theme from a made-up environment, and checks the width and
// hidden-start conditions on plain numbers and a headless window. The font is set whatever the
// environment holds. The theme override changes only when the variable is present and valid UTF-8;
// an empty string counts as valid, and the byte 0xff does not.
TEST(LauncherVisuals, TheFontIsSetAndTheThemeOnlyFromValidText) {
  struct Case {
    std::optional<std::string> variable;
    std::string theme;
  };
  const Case cases[] = {
      {std::nullopt, "light"},
      {"dark", "dark"},
      {"", ""},
      {"sépia", "sépia"},
      {std::string("da\xffrk"), "light"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    HeadlessLauncherBackend backend;
    const auto window = LauncherWindow::create(backend).value();
    // A value set beforehand tells an override left alone from one that was written.
    window->theme().theme_override.set("light");
    // A variable whose name is one letter longer must not be taken for the theme.
    qv_background::test_fixtures::Variables variables{{"QV_BACKGROUND_THEMES", "dark"}};
    if (c.variable)
      variables.emplace("QV_BACKGROUND_THEME", *c.variable);
    configure_launcher_visuals(*window, lookup(variables));
    EXPECT_EQ(window->properties().font_family.get(), "SF Pro Text");
    EXPECT_EQ(window->theme().theme_override.get(), c.theme);
  }
}

TEST(LauncherVisuals, TheWidthCheckAllowsHalfAPixel) {
  struct Case {
    double width;
    std::optional<std::string> error;
  };
  // The limit is inclusive: 639.5 and 640.5 are exactly 0.5 away and pass, while 639.25 is 0.75
  // away and fails. The message prints the width without trailing zeros.
  const Case cases[] = {
      {640.0, std::nullopt},
      {640.4, std::nullopt},
      {639.5, std::nullopt},
      {640.5, std::nullopt},
      {641.0, "launcher window width is 641, expected 640"},
      {639.25, "launcher window width is 639.25, expected 640"},
      {320.0, "launcher window width is 320, expected 640"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const auto checked = check_launcher_width(c.width);
    if (!c.error) {
      EXPECT_TRUE(checked) << checked.error().with_causes();
      // A passing width has no error to compare, and error() must not be read on a success.
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().with_causes(), *c.error);
  }
}

TEST(LauncherVisuals, TheLauncherMustStartHiddenAt640) {
  HeadlessLauncherBackend backend;
  const auto window = LauncherWindow::create(backend).value();
  backend.loop().process_pending();
  EXPECT_TRUE(ensure_hidden_default_size(*window));

  // Shown through the toolkit window directly, so the check has to look at the window itself and
  // not at a flag or phase.
  ASSERT_TRUE(window->window().show());
  const auto shown = ensure_hidden_default_size(*window);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().with_causes(), "launcher window must start hidden");
}

}  // namespace
