// The launcher shortcuts acting on a launcher: keys pressed through XTest
// under a private Xvfb reach the shortcuts' grabs, and their activations run
// on the launcher's UI loop, which the test turns by hand.

#include "qv_background/app_shell/shortcut_activation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app_shell/controller_fixture.hpp"
#include "app_shell/launcher_hotkeys.hpp"
#include "qv_background/app_shell/global_shortcuts.hpp"
#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

using audio::AudioEntryCommand;
using qv_platform::ui::GlobalHotKeyHandlerSlot;
using view_model::LauncherMode;

class ShortcutActivationTest : public ControllerFixture {
 protected:
  void SetUp() override {
    auto started = qv_testkit::XvfbServer::start();
    if (!started)
      GTEST_SKIP() << started.error();
    server = std::move(*started);
    auto connected = qv_testkit::XTestTyper::connect(server->display(), {});
    ASSERT_TRUE(connected) << connected.error();
    typer = std::move(*connected);
    controller.emplace(make());
    auto [sender, receiver] = qv_base::channel<AudioEntryCommand>();
    voice.emplace(std::move(receiver));
    auto registered = RegisteredLauncherShortcuts::create(
        kCoding, kWebChat, kHoldToTalk,
        LauncherActivationContext{.audio = audio::AudioEntryController::over_commands(sender),
                                  .window = controller->weak(),
                                  .view_model = controller->view_model(),
                                  .launcher_visible = controller->launcher_visible(),
                                  .animation = controller->animation(),
                                  .ui_loop = backend.loop().poster()},
        {.display = server->display(), .handlers = &slot, .key_events = {}});
    ASSERT_TRUE(registered) << registered.error().with_causes();
    shortcuts.emplace(std::move(*registered));
  }

  // Presses hold-to-talk after whatever was pressed before and waits for
  // its stop: the shortcuts' events come in order, so every activation
  // pressed earlier has been posted then. Then runs the UI loop once.
  void settle() {
    typer->press_key("space", kHoldToTalkKeys);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<AudioEntryCommand> command;
    while ((command = voice->receive_until(deadline)) &&
           *command != AudioEntryCommand::hold_to_talk_stop()) {
    }
    ASSERT_TRUE(command) << "hold-to-talk never arrived";
    backend.loop().process_pending();
  }
  // Lets the running transition finish on the loop's clock.
  void finish_transition() {
    backend.clock().advance(std::chrono::milliseconds(100));
    backend.loop().process_pending();
  }
  LauncherMode mode() const { return controller->view_model()->lock()->launcher_mode; }
  bool visible() const { return controller->launcher_visible()->load(); }

  std::unique_ptr<qv_testkit::XvfbServer> server;
  std::unique_ptr<qv_testkit::XTestTyper> typer;
  GlobalHotKeyHandlerSlot slot;
  std::optional<LauncherController> controller;
  std::optional<qv_base::Receiver<AudioEntryCommand>> voice;
  std::optional<RegisteredLauncherShortcuts> shortcuts;
};

TEST_F(ShortcutActivationTest, CodingPressedTwiceShowsTheLauncherThenHidesIt) {
  typer->press_key("space", kCodingKeys);
  settle();
  EXPECT_TRUE(visible());
  EXPECT_EQ(mode(), LauncherMode::Task);
  finish_transition();
  EXPECT_TRUE(controller->is_visible());

  typer->press_key("space", kCodingKeys);
  settle();
  EXPECT_FALSE(visible());
  finish_transition();
  EXPECT_FALSE(controller->is_visible());
}

TEST_F(ShortcutActivationTest, CodingOverWebChatSwitchesTheModeAndStaysShown) {
  typer->press_key("space", kWebChatKeys);
  settle();
  finish_transition();
  ASSERT_EQ(mode(), LauncherMode::WebChat);
  auto& prompt = controller->window().root().prompt_input;
  prompt.text.set("draft");
  prompt.cursor_position.set(0);
  prompt.anchor_position.set(0);

  typer->press_key("space", kCodingKeys);
  settle();
  finish_transition();
  EXPECT_TRUE(visible());
  EXPECT_TRUE(controller->is_visible());
  EXPECT_EQ(mode(), LauncherMode::Task);
  EXPECT_EQ(controller->window().properties().launcher_mode.get(), "coding");
  // The prompt has the focus, with the caret at the end of what was typed.
  const auto focused = controller->window().window().focused_item();
  ASSERT_TRUE(focused);
  EXPECT_EQ(&focused->item(), &prompt);
  EXPECT_EQ(prompt.cursor_position.get(), 5U);
}

TEST_F(ShortcutActivationTest, ActivationsAfterTheWindowIsGoneAreDroppedWithoutAWord) {
  controller.reset();
  ::testing::internal::CaptureStderr();
  typer->press_key("space", kCodingKeys);
  settle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qv_background::testing
