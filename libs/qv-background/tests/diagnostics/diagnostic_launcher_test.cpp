// The diagnostic modes' launcher: built over the setup the mode names, its
// window hidden at the launcher's width, and refused as the resident
// launcher is when there is no display.

#include <gtest/gtest.h>

#include <memory>

#include "qv_background/app_shell/launcher_visuals.hpp"
#include "qv_background/diagnostics/diagnostic_launcher.hpp"
#include "qv_background/view_model/autocomplete_snapshot.hpp"
#include "qv_testkit/pinned_fonts.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

TEST(DiagnosticLauncher, WithoutADisplayFailsAsTheResidentLauncherDoes) {
  // The display number is one where no X server is expected to listen, so connecting fails without
  // any server being set up.
  auto launcher = build_diagnostic_launcher(review_fixture_setup(),
                                            qv_platform::ui::X11WindowOptions{":59999"});
  ASSERT_FALSE(launcher);
  const auto& chain = launcher.error().chain();
  // The size is asserted, not just expected, because both links are indexed below.
  ASSERT_EQ(chain.size(), 2U);
  EXPECT_EQ(chain[0], "failed to select the native-window backend x11 for the launcher");
  // Only the display's name is looked for in the cause, which leaves the rest of its wording free
  // to change.
  EXPECT_NE(chain[1].find(":59999"), std::string::npos) << chain[1];
}

TEST(DiagnosticLauncher, ReviewFixtureStartsHiddenAtTheLaunchersWidthWithWhatWasAsked) {
  QV_SKIP_UNLESS_PINNED_FONTS();
  auto server = qv_testkit::XvfbServer::start();
  // A machine where Xvfb cannot start skips the test instead of failing it.
  if (!server)
    GTEST_SKIP() << server.error();

  // Activation on show is switched off here and read back from the controller below, which shows
  // that the setup's options reach it.
  auto launcher = build_diagnostic_launcher(
      review_fixture_setup({.run_submissions_inline = true, .activate_on_show = false}),
      qv_platform::ui::X11WindowOptions{(*server)->display()});
  ASSERT_TRUE(launcher) << launcher.error().with_causes();
  const LauncherController& controller = launcher->controller();
  EXPECT_FALSE(controller.is_visible());
  EXPECT_TRUE(ensure_hidden_default_size(controller.window()));
  EXPECT_FALSE(controller.activate_on_show());
  EXPECT_EQ(controller.view_model()->lock()->autocomplete_snapshot,
            view_model::fixture_autocomplete_snapshot());
  // The test's own thread built the launcher, so the loop must count that thread as its UI thread.
  EXPECT_TRUE(launcher->loop().on_ui_thread());
}

}  // namespace
}  // namespace qv_background::testing
