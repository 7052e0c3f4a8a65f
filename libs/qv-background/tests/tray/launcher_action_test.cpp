// The status-bar launcher actions on the UI loop of a launcher controller
// over the headless window: the toggle by phase, New Task and New Chat,
// Quit, and the full application and links through a recording `open`.

#include "qv_background/tray/launcher_action.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_shell/controller_fixture.hpp"
#include "links/recording_open.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/links.hpp"
#include "qv_platform/launch_services.hpp"

namespace qv_background::tray {
namespace {

using namespace std::chrono_literals;
using view_model::LauncherMode;

// Drives launcher actions against a real controller whose loop and clock belong to the headless
// backend. Fades move on only when a test advances the clock and then processes the loop. The
// results are read from the animation's phase and the visibility flag, both shared with the
// controller.
class LauncherActionTest : public testing::ControllerFixture {
 protected:
  void TearDown() override { open_.expect_openers_reaped(); }

  // The arguments of the first `count` openers, once they have ended.
  std::vector<std::vector<std::string>> openings(std::size_t count) {
    return open_.openings(count);
  }

  // Runs `action` as its task does on the UI loop.
  void run(const TrayAction& action) {
    // Queueing only posts a task; `process_pending()` then runs it on this thread, the one
    // recorded as `ui_thread`. An action that fails while running therefore still passes this
    // assertion.
    ASSERT_TRUE(queue_launcher_action(context, action).has_value());
    backend.loop().process_pending();
  }
  [[nodiscard]] LauncherPhase phase() const { return context.animation->snapshot().phase; }
  [[nodiscard]] SharedLauncherWindow window() const { return controller.weak().upgrade(); }
  void show_and_settle() {
    // Activation needs an X11 window; the headless one shows without it.
    const auto shown = show_launcher(window(), context.launcher_visible, context.animation,
                                     LauncherActivation::leave_inactive);
    // An ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(shown.has_value()) << shown.error().with_causes();
    // Advancing the clock alone changes no phase: the loop must run afterwards to finish the fade
    // and reach `shown`.
    backend.clock().advance(80ms);
    backend.loop().process_pending();
    ASSERT_EQ(phase(), LauncherPhase::shown);
  }

  // Must stay declared before `context`, whose initialisers read the window, view model, flag and
  // animation from it.
  LauncherController controller = make();
  LauncherActionContext context{.loop = backend.loop().poster(),
                                .ui_thread = std::this_thread::get_id(),
                                .window = controller.weak(),
                                .view_model = controller.view_model(),
                                .launcher_visible = controller.launcher_visible(),
                                .animation = controller.animation()};
  testing::RecordingOpen open_;
};

TEST_F(LauncherActionTest, TheToggleShowsAHiddenOrHidingLauncherAndFadesOutAShownOne) {
  run(tray_action::ToggleLauncher{});
  EXPECT_EQ(phase(), LauncherPhase::showing);
  // The flag follows the intent, not the end of the fade: it is already true in `showing` and
  // already false in `hiding`.
  EXPECT_TRUE(context.launcher_visible->load());
  EXPECT_TRUE(controller.is_visible());

  backend.clock().advance(80ms);
  backend.loop().process_pending();
  run(tray_action::ToggleLauncher{});
  EXPECT_EQ(phase(), LauncherPhase::hiding);
  EXPECT_FALSE(context.launcher_visible->load());

  // A left-button release while it fades out brings it back.
  run(tray_action::ToggleLauncher{});
  EXPECT_EQ(phase(), LauncherPhase::showing);
  EXPECT_TRUE(context.launcher_visible->load());
  EXPECT_TRUE(controller.is_visible());
}

TEST_F(LauncherActionTest, NewChatWhileVisibleInTaskModeSwitchesWithoutAnotherShow) {
  show_and_settle();
  // Another show would start a new generation, so an equal number afterwards proves that only the
  // mode changed.
  const auto generation = context.animation->snapshot().generation;
  run(tray_action::NewChat{});
  EXPECT_EQ(controller.view_model()->lock()->launcher_mode, LauncherMode::WebChat);
  EXPECT_EQ(context.animation->snapshot().generation, generation);
  EXPECT_EQ(phase(), LauncherPhase::shown);
  EXPECT_TRUE(controller.is_visible());
}

TEST_F(LauncherActionTest, NewTaskWhileHiddenSwitchesToTaskModeAndShows) {
  // Leaves the mode at WebChat, so that the later change to Task can be seen. It also shows the
  // launcher, which is why it is hidden again before New Task runs.
  run(tray_action::NewChat{});
  ASSERT_TRUE(hide_launcher_immediately(window(), context.launcher_visible, context.animation));
  run(tray_action::NewTask{});
  EXPECT_EQ(controller.view_model()->lock()->launcher_mode, LauncherMode::Task);
  EXPECT_EQ(phase(), LauncherPhase::showing);
  EXPECT_TRUE(controller.is_visible());
}

TEST_F(LauncherActionTest, QuitHidesAtOnceAndEndsTheLoop) {
  show_and_settle();
  // Queued without the `run()` helper, because the loop itself has to take the task and be ended
  // by it.
  ASSERT_TRUE(queue_launcher_action(context, tray_action::Quit{}).has_value());
  backend.loop().run();  // returns: the task asked the loop to quit
  EXPECT_FALSE(controller.is_visible());
  EXPECT_FALSE(context.launcher_visible->load());
  // Reached without advancing the clock, so Quit does not fade out.
  EXPECT_EQ(phase(), LauncherPhase::hidden);
}

TEST_F(LauncherActionTest, AQuitThroughTheDispatcherThreadEndsTheRealLoop) {
  show_and_settle();
  auto [updates, update_inbox] = qv_base::channel<TrayUpdate>();
  auto [actions, inbox] = qv_base::channel<TrayAction>();
  // Given the context instead of a function, the dispatcher posts launcher actions to the UI loop
  // from its own thread, while the test thread runs that loop.
  qv_platform::WorkerThread dispatcher = spawn_tray_action_dispatcher(
      std::move(inbox),
      always_on::AlwaysOnSwitch(
          {"Belmor, please", false, true}, [](audio::AudioEntryCommand) {}, updates,
          [](bool) { return std::expected<void, qv_base::ErrorChain>{}; }),
      context);
  actions.send(tray_action::ToggleAlwaysOnVoice{});  // managed: nothing
  actions.send(tray_action::Quit{});
  backend.loop().run();
  EXPECT_FALSE(controller.is_visible());
  { auto gone = std::move(actions); }
  dispatcher.join();
  // Checked after the join, when the dispatcher can no longer send an update.
  EXPECT_FALSE(update_inbox.try_receive().has_value());
}

TEST_F(LauncherActionTest, AccountLimitsOpensTheDeepLinkOnlyWhenSomeApplicationTakesIt) {
  // Openers run side by side, so each is waited for before the next starts.
  const std::vector<std::string> by_id = {"-b", std::string(kFullAppBundleIdentifier)};
  // No application takes the scheme yet, so the action falls back to opening the full application
  // by its bundle identifier.
  run(tray_action::AccountLimits{});
  EXPECT_EQ(openings(1).back(), by_id);
  // From here on the deep link has a handler and Account Limits uses it, while Open App keeps
  // using the bundle identifier.
  qv_platform::launch_services::process_launch_services().set_scheme_handler(
      "quorvel", "file:///Applications/Quorvel.app/");
  run(tray_action::AccountLimits{});
  EXPECT_EQ(openings(2).back(), std::vector<std::string>{"quorvel://account-limits"});
  run(tray_action::OpenApp{});
  EXPECT_EQ(openings(3).back(), by_id);
}

TEST_F(LauncherActionTest, ALinkThatIsNotAWebLinkFailsWithTheLaunchersLine) {
  ::testing::internal::CaptureStderr();
  // The action is queued successfully and fails only when the loop runs it, so the error appears
  // on stderr and no opener is started.
  run(tray_action::OpenLink{"mailto:x"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "qv-background launcher action failed: refusing to open a non-web link from the "
            "tray: mailto:x\n");
  EXPECT_TRUE(open_.none());
}

TEST_F(LauncherActionTest, ATaskOffTheUiThreadOrWithoutItsWindowDoesNothing) {
  // Calls the action directly from a thread whose id differs from `ui_thread`; the join makes the
  // phase check below see the final state.
  std::thread([&] { run_launcher_action(context, tray_action::ToggleLauncher{}); }).join();
  EXPECT_EQ(phase(), LauncherPhase::hidden);
  LauncherActionContext orphan = context;
  // A default weak handle refers to no window. The thread is the right one this time, so the
  // absent window alone stops the action.
  orphan.window = WeakLauncherWindow();
  run_launcher_action(orphan, tray_action::ToggleLauncher{});
  EXPECT_EQ(phase(), LauncherPhase::hidden);
  EXPECT_FALSE(controller.is_visible());
}

TEST_F(LauncherActionTest, AnActionForALoopThatIsGoneCannotBeQueued) {
  LauncherActionContext gone = context;
  // A default poster has no loop behind it. The error comes back to the caller, which lets the
  // dispatcher report the action and drop it.
  gone.loop = qv_platform::ui::LoopPoster();
  const auto queued = queue_launcher_action(gone, tray_action::OpenApp{});
  ASSERT_FALSE(queued.has_value());
  EXPECT_EQ(queued.error().with_causes(), "the UI event loop has ended");
}

}  // namespace
}  // namespace qv_background::tray
