// The measurement shortcut of the diagnostic modes: a press, through XTest
// under a private Xvfb, stamps the activation with the clock's time; a press
// while the launcher shows hides it instead; releases and other shortcuts
// give nothing; the registration's refusal names the shortcut; its trigger
// presses it through XTEST, or leaves it to a person where the server has
// no XTEST.

#include "qv_background/app_shell/measurement_hotkey.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "app_shell/controller_fixture.hpp"
#include "app_shell/launcher_hotkeys.hpp"
#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

using qv_platform::ui::GlobalHotKeyEvent;
using qv_platform::ui::GlobalHotKeyHandlerSlot;
using qv_platform::ui::GlobalHotKeyManager;
using qv_platform::ui::GlobalHotKeyOptions;
using qv_platform::ui::HotKeyState;

// Registers the coding shortcut on a private X server and follows each press to its result: a
// timestamp on the activations channel, or a hide posted to the UI loop when the launcher shows.
// SetUp builds the server, the typer, the controller and then the registration, which needs them.
// Tests press real keys through XTest or hand events straight to the handler slot, which leaves
// the X server out.
class MeasurementHotKeyTest : public ControllerFixture {
 protected:
  void SetUp() override {
    auto started = qv_testkit::XvfbServer::start();
    // A machine that cannot start Xvfb skips these tests; once the server runs, a failed XTest
    // connection is an error.
    if (!started)
      GTEST_SKIP() << started.error();
    server = std::move(*started);
    auto connected = qv_testkit::XTestTyper::connect(server->display(), {});
    ASSERT_TRUE(connected) << connected.error();
    typer = std::move(*connected);
    controller.emplace(make());
    auto [sender, receiver] = qv_base::channel<HotkeyActivation>();
    activations.emplace(std::move(receiver));
    // Moves the manual clock off its starting value, so a stamp that was never filled in cannot
    // pass for the right time.
    stamps.advance(std::chrono::seconds(42));
    auto registered = RegisteredHotKey::create(kCoding, launcher(), sender, options(), stamps);
    ASSERT_TRUE(registered) << registered.error().with_causes();
    hotkey.emplace(std::move(*registered));
  }

  // Bundles what the shortcut needs to hide the launcher: the controller's weak window handle, its
  // shared flag and animation state, and a poster to the UI loop.
  MeasuredLauncher launcher() {
    return {.window = controller->weak(),
            .launcher_visible = controller->launcher_visible(),
            .animation = controller->animation(),
            .ui_loop = backend.loop().poster()};
  }
  GlobalHotKeyOptions options() {
    // The slot belongs to this fixture, so a test can deliver events to the registered handler
    // itself.
    return {.display = server->display(), .handlers = &slot, .key_events = {}};
  }
  std::optional<HotkeyActivation> next_activation() {
    // A key press travels through the X server in real time, so the wait uses the steady clock and
    // not the manual one, and gives up after ten seconds.
    return activations->receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  }

  std::unique_ptr<qv_testkit::XvfbServer> server;
  std::unique_ptr<qv_testkit::XTestTyper> typer;
  GlobalHotKeyHandlerSlot slot;
  qv_testkit::ManualClock stamps;
  std::optional<LauncherController> controller;
  std::optional<qv_base::Receiver<HotkeyActivation>> activations;
  // Declared last and so destroyed first, while the slot, the clock and the server it was
  // registered with still exist.
  std::optional<RegisteredHotKey> hotkey;
};

TEST_F(MeasurementHotKeyTest, APressWhileHiddenSendsItsTime) {
  typer->press_key("space", kCodingKeys);
  const std::optional<HotkeyActivation> pressed = next_activation();
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->pressed_at, stamps.now());
  // The press reports its time and nothing more; showing the launcher is left to whoever receives
  // the activation.
  EXPECT_FALSE(controller->launcher_visible()->load());
}

TEST_F(MeasurementHotKeyTest, ReleasesAndOtherShortcutsSendNothing) {
  slot.deliver({kCoding.id(), HotKeyState::released});
  // Any id other than the registered one will do; the next number up cannot equal it.
  slot.deliver({kCoding.id() + 1, HotKeyState::pressed});
  EXPECT_FALSE(activations->try_receive());
  // The same slot does react to a matching press, so the silence above was not a handler that is
  // missing.
  slot.deliver({kCoding.id(), HotKeyState::pressed});
  EXPECT_TRUE(activations->try_receive());
}

TEST_F(MeasurementHotKeyTest, APressWhileTheLauncherShowsHidesItInstead) {
  ASSERT_TRUE(show_launcher(controller->weak().upgrade(), controller->launcher_visible(),
                            controller->animation(), LauncherActivation::leave_inactive));
  // The flag is already true when the press arrives, and that decides between hiding and sending
  // an activation.
  slot.deliver({kCoding.id(), HotKeyState::pressed});
  EXPECT_FALSE(activations->try_receive());
  // The hide is posted to the UI loop and not done inside deliver(), so the flag has to be waited
  // for.
  EXPECT_TRUE(ui_eventually([&] { return !controller->launcher_visible()->load(); }));
}

TEST_F(MeasurementHotKeyTest, AShortcutAnotherClientHoldsIsRefusedByName) {
  GlobalHotKeyHandlerSlot other_slot;
  GlobalHotKeyOptions elsewhere = options();
  // With a slot of its own, the second registration is refused because of the key grab on the
  // server and not because the slot is taken.
  elsewhere.handlers = &other_slot;
  auto [sender, receiver] = qv_base::channel<HotkeyActivation>();
  const auto refused = RegisteredHotKey::create(kCoding, launcher(), sender, elsewhere);
  ASSERT_FALSE(refused);
  // The chain runs from the outer message to its cause, and both name the shortcut.
  EXPECT_EQ(refused.error().chain(),
            (std::vector<std::string>{"failed to register global hotkey Cmd+Shift+Space",
                                      "Cmd+Shift+Space is grabbed by another X client"}));
}

TEST_F(MeasurementHotKeyTest, TheTriggerPressesTheShortcutThroughXtest) {
  // The registration moves into the measurement, so the fixture's hotkey must not be used after
  // this.
  const MeasurementHotKey measurement =
      MeasurementHotKey::create(std::move(*hotkey), server->display());
  EXPECT_EQ(measurement.trigger_kind(), HotKeyTrigger::synthesized);
  ASSERT_TRUE(measurement.trigger());
  // The synthesized press comes back through the server and the grab, like one from a keyboard, so
  // it is waited for in the same way.
  const std::optional<HotkeyActivation> pressed = next_activation();
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->pressed_at, stamps.now());
}

TEST_F(MeasurementHotKeyTest, WithoutXtestTheTriggerLeavesThePressToAPerson) {
  auto bare = qv_testkit::XvfbServer::start({.disabled_extensions = {"XTEST"}});
  if (!bare)
    GTEST_SKIP() << bare.error();
  // The shortcut stays registered on the first server; the display named here decides how the
  // trigger works.
  const MeasurementHotKey measurement =
      MeasurementHotKey::create(std::move(*hotkey), (*bare)->display());
  EXPECT_EQ(measurement.trigger_kind(), HotKeyTrigger::manual);
  // A manual trigger succeeds without pressing anything, so success here does not mean that an
  // activation will follow.
  EXPECT_TRUE(measurement.trigger());
}

}  // namespace
}  // namespace qv_background::testing
