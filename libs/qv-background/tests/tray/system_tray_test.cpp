// The status-bar item installed on a real UI event loop with a manual
// clock, seen through the status-item stand-in: its icon, tooltip and menu
// for each model state, the redraw cycle, and the actions its clicks and
// choices send.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "qv_background/tray/activity_icon.hpp"
#include "qv_background/tray/system_tray.hpp"
#include "qv_background/tray/tray_icon.hpp"
#include "qv_platform/ui/status_bar.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_background::tray {
namespace {

using namespace std::chrono_literals;
using audio::AudioEntryState;
using qv_platform::ui::ColorScheme;
using qv_platform::ui::Rgba8;
using qv_platform::ui::status_item::ButtonState;
using qv_platform::ui::status_item::ChangeKind;
using qv_platform::ui::status_item::ItemState;
using qv_platform::ui::status_item::MenuEntry;
using qv_platform::ui::status_item::MouseButton;
using qv_platform::ui::status_item::status_bar;

// Ink expected for the template icon at rest, and for the activity icon while the button reports a
// light appearance.
constexpr Rgba8 kBlack{0, 0, 0, 255};
constexpr Rgba8 kGrey{156, 163, 175, 255};

// Two agents at half the target: a pulsing state.
ActivitySnapshot pulsing() {
  // 500 of 1000 is 50 %, within the 25 to 75 % that count as MediumLoad. The ink test below names
  // that state by hand, so another ratio here would make its expected picture wrong.
  return {.idle_since_ms = std::nullopt,
          .rate_history = {},
          .executors = {},
          .tokens_per_sec = 500,
          .target_tokens_per_sec = 1000,
          .active_agents = 2,
          .fleet = false,
          .degraded = false};
}

tray_feedback::FeedbackEntry outstanding(std::string question, std::string link) {
  // Braced initialisers run left to right, so the id copies the link before the link is moved from
  // two lines further down. Swapping the two would leave the id as a bare "f-".
  return {.feedback_id = "f-" + link,
          .question = std::move(question),
          .link = std::move(link),
          .needs = {},
          .outstanding = true,
          .mockup = false};
}

// The tray item sits in a per-thread slot, and the status bar is reached through a free function,
// so both outlive a single test. SetUp and TearDown bring them back to a known state.
class SystemTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A later installation keeps the handlers already in place, so without this reset the choices
    // of one test would go to the channel of an earlier one.
    qv_platform::ui::status_item::reset_event_handlers_for_testing();
    // Drops the scheme source an earlier test may have set; one that answers dark would change the
    // ink expected here.
    status_bar().follow_color_scheme(nullptr);
    status_bar().clear_record();
  }
  void TearDown() override {
    // The slot belongs to this thread, which the next test reuses.
    install_failing_nothing_for_the_next_test();
    // Comes after the replacement installation, because installing registers handlers again once
    // there are none, and those would hold on to this fixture's sender.
    qv_platform::ui::status_item::reset_event_handlers_for_testing();
  }

  void install(TraySettings settings = {}, bool dark = false) {
    // No update channel is given: tests that use this helper apply their updates directly on this
    // thread, so the effects can be checked without waiting.
    auto installed = SystemTray::install(*loop_, actions_, std::nullopt, dark, settings);
    ASSERT_TRUE(installed.has_value()) << installed.error().with_causes();
    // Forgets the changes made by the installation itself, so that the counts in a test start at
    // zero with its first update.
    status_bar().clear_record();
  }

  // Returns the state as it is at this call, so a test calls it again after each update. It needs
  // an installed item in this thread's slot.
  [[nodiscard]] ItemState shown() const {
    return status_bar().item(main_thread_tray_item_id().value()).value();
  }

  // Empties the inbox in the order of sending. A second call gives only what was sent since the
  // first.
  std::vector<TrayAction> sent_actions() {
    std::vector<TrayAction> actions;
    while (auto action = action_inbox_.try_receive())
      actions.push_back(std::move(*action));
    return actions;
  }

  // Leaves this thread's slot empty of an item from a loop that is going.
  void install_failing_nothing_for_the_next_test() {
    // The fresh item takes the place of the one the test left behind. Having no activity, it runs
    // no frame timer. It must be made while the fixture's loop still exists.
    ASSERT_TRUE(SystemTray::install(*loop_, actions_, std::nullopt, false, {}).has_value());
  }

  // Declared ahead of the loop that is created from it: members are built in this order and
  // destroyed in reverse, so the clock outlives the loop.
  qv_testkit::ManualClock clock_;
  std::unique_ptr<qv_platform::ui::EventLoop> loop_ =
      qv_platform::ui::EventLoop::create(clock_).value();
  // Only a first value, from a channel whose receiver is dropped at once. The initialiser of the
  // next member replaces it with the sender that belongs to the inbox.
  qv_base::Sender<TrayAction> actions_ = qv_base::channel<TrayAction>().first;
  // Must stay below actions_: the lambda assigns to that member, which has to be constructed
  // already and must not be initialised again afterwards.
  qv_base::Receiver<TrayAction> action_inbox_ = [this] {
    auto [sender, receiver] = qv_base::channel<TrayAction>();
    actions_ = std::move(sender);
    // A plain return does not move out of a structured binding, so the move is written out.
    return std::move(receiver);
  }();
};

TEST_F(SystemTrayTest, InstalledWithoutActivityItShowsTheTemplateConstellationAndTheFixedMenu) {
  // Installed with the dark flag set, yet black ink is expected below: the template icon does not
  // depend on the appearance.
  auto installed = SystemTray::install(*loop_, actions_, std::nullopt, true, {});
  ASSERT_TRUE(installed.has_value()) << installed.error().with_causes();
  const ItemState item = shown();
  EXPECT_EQ(item.icon.rgba(), render_tray_icon(44, kBlack, AudioEntryState::Idle).rgba);
  EXPECT_EQ(item.icon.width(), 44U);
  EXPECT_TRUE(item.icon_is_template);
  EXPECT_EQ(item.tooltip, "Quorvel");
  EXPECT_TRUE(item.menu_on_left_click);
  EXPECT_TRUE(item.menu_on_right_click);
  // Two "new" entries, a separator, the account limits, the app entry, a separator and the quit
  // entry make seven.
  ASSERT_EQ(item.menu.size(), 7U);
  EXPECT_EQ(item.menu.front(), MenuEntry::item("New Task…", "qv-background-new-task"));
  EXPECT_EQ(item.menu.back(), MenuEntry::item("Quit Quorvel", "qv-background-quit"));
  EXPECT_FALSE(main_thread_tray_timer_running());
}

TEST_F(SystemTrayTest, WhileVoiceInputIsBusyTheStaticIconIsGreyWithItsBadgeAndNoTemplate) {
  install();
  apply_main_thread_tray_update(tray_update::AudioState{AudioEntryState::Capturing});
  const ItemState item = shown();
  // Voice input changes the ink and the badge, but the tooltip stays the plain one, since it
  // depends on activity and not on audio.
  EXPECT_EQ(item.icon.rgba(), render_tray_icon(44, kGrey, AudioEntryState::Capturing).rgba);
  EXPECT_FALSE(item.icon_is_template);
  EXPECT_EQ(item.tooltip, "Quorvel");
}

TEST_F(SystemTrayTest, UpdatesThatLeaveTheSectionsAloneDoNotRebuildTheMenu) {
  install();
  apply_main_thread_tray_update(tray_update::AudioState{AudioEntryState::Capturing});
  apply_main_thread_tray_update(tray_update::Appearance{true});
  // Both updates redraw the icon, one change each, while the menu's sections still compare equal
  // and the menu is left as it was.
  EXPECT_EQ(status_bar().count(ChangeKind::menu), 0U);
  EXPECT_EQ(status_bar().count(ChangeKind::icon), 2U);

  apply_main_thread_tray_update(tray_update::AlwaysOnVoice{"Belmor, please", true, true});
  // The same update again gives equal sections, so the count below stays at one rebuild.
  apply_main_thread_tray_update(tray_update::AlwaysOnVoice{"Belmor, please", true, true});
  EXPECT_EQ(status_bar().count(ChangeKind::menu), 1U);
  // Index 3 follows the two "new" entries and a separator. The last two arguments are enabled and
  // checked: a managed switch cannot be chosen but still shows its setting.
  EXPECT_EQ(shown().menu.at(3), MenuEntry::check("Listen for “Belmor, please” (managed)",
                                                 "qv-background-always-on-voice", false, true));
}

TEST_F(SystemTrayTest, TheMenuShowsTheFeedbackAndFleetSectionsAndTheirChoicesSendActions) {
  install();
  ActivitySnapshot fleet = pulsing();
  fleet.fleet = true;
  fleet.executors = {{"studio", 400, 2, true}};
  apply_main_thread_tray_update(tray_update::Activity{fleet});
  apply_main_thread_tray_update(
      tray_update::Feedback{{outstanding("Which colour?", "https://q.example/f/1")}});
  const ItemState item = shown();
  std::vector<std::string> ids;
  for (const MenuEntry& entry : item.menu)
    ids.push_back(entry.id);
  // Separators and section headers both have an empty id: 2, 5, 8 and 11 are separators, 3 heads
  // the feedback and 6 the fleet.
  EXPECT_EQ(ids, (std::vector<std::string>{"qv-background-new-task", "qv-background-new-chat", "",
                                           "", "qv-background-open-link:https://q.example/f/1", "",
                                           "", "qv-background-fleet:studio", "",
                                           "qv-background-account-limits", "qv-background-open-app",
                                           "", "qv-background-quit"}));

  const std::string id = item.id;
  ASSERT_TRUE(status_bar().choose(id, "qv-background-open-link:https://q.example/f/1"));
  ASSERT_TRUE(status_bar().choose(id, "qv-background-fleet:studio"));
  ASSERT_TRUE(status_bar().choose(id, "qv-background-quit"));
  // The link travels with its action, whereas choosing a machine merely opens the app and its name
  // is not passed on.
  EXPECT_EQ(sent_actions(), (std::vector<TrayAction>{tray_action::OpenLink{"https://q.example/f/1"},
                                                     tray_action::OpenApp{}, tray_action::Quit{}}));
}

TEST_F(SystemTrayTest, OnlyTheReleaseOfTheLeftButtonTogglesTheLauncher) {
  install();
  const std::string id = shown().id;
  ASSERT_TRUE(status_bar().click(id, MouseButton::left, ButtonState::down));
  ASSERT_TRUE(status_bar().click(id, MouseButton::right, ButtonState::up));
  ASSERT_TRUE(status_bar().click(id, MouseButton::left, ButtonState::up));
  // Of the three clicks so far only the last one counts; the left press and the right release send
  // nothing.
  EXPECT_EQ(sent_actions(), (std::vector<TrayAction>{tray_action::ToggleLauncher{}}));
  // Both buttons open the menu.
  ASSERT_TRUE(status_bar().click(id, MouseButton::right, ButtonState::down));
  // The left and the right press opened it once each; the two releases add nothing.
  EXPECT_EQ(status_bar().count(ChangeKind::menu_opened), 2U);
}

TEST_F(SystemTrayTest, AFeedbackEntryWithoutAKeyHasTheEmptyIdentifierAndSendsNothing) {
  install();
  apply_main_thread_tray_update(
      tray_update::Feedback{{outstanding("Which colour?", "https://q.example/f/1")}});
  // The section's header has no key.
  const MenuEntry header = shown().menu.at(3);
  EXPECT_EQ(header.id, "");
  EXPECT_FALSE(header.enabled);
  // Only the update has run by now, so showing the section sends no action of its own.
  EXPECT_TRUE(sent_actions().empty());
}

TEST_F(SystemTrayTest, APulsingIconRedrawsOnItsFrameTimerUntilActivityIsGone) {
  install();
  apply_main_thread_tray_update(tray_update::Activity{pulsing()});
  EXPECT_TRUE(main_thread_tray_timer_running());
  EXPECT_FALSE(shown().icon_is_template);
  EXPECT_NE(shown().tooltip, "Quorvel");
  // Taken after the update, which has drawn an icon already, so that the next check counts the
  // timer's redraw alone.
  const auto icons = status_bar().count(ChangeKind::icon);

  // At twelve frames a second a frame is due about every 83 ms, so this step makes one due and not
  // two.
  clock_.advance(83ms);
  // Moving the clock draws nothing by itself; the timer's work runs on this thread when the loop
  // handles what is due.
  loop_->process_pending();
  EXPECT_EQ(status_bar().count(ChangeKind::icon), icons + 1);
  EXPECT_TRUE(main_thread_tray_timer_running());

  // Taking the activity away stops the timer and restores the static look within this call,
  // without another turn of the loop.
  apply_main_thread_tray_update(tray_update::Activity{std::nullopt});
  EXPECT_FALSE(main_thread_tray_timer_running());
  EXPECT_EQ(shown().tooltip, "Quorvel");
  EXPECT_TRUE(shown().icon_is_template);
}

TEST_F(SystemTrayTest, TheRedrawFollowsTheButtonsAppearanceForTheActivityInk) {
  // Without animation the phase stays at 0, so the expected picture can be drawn here exactly.
  install({.target_tokens_per_sec = std::nullopt, .animation = false});
  apply_main_thread_tray_update(tray_update::Activity{pulsing()});
  const auto drawn_in = [](Rgba8 ink) {
    return render_activity_icon(pulsing(), ActivityState::MediumLoad,
                                {.phase = 0, .size = 44, .monochrome = true, .ink = ink})
        .rgba;
  };
  const Rgba8 white{255, 255, 255, 255};
  EXPECT_EQ(shown().icon.rgba(), drawn_in(kBlack));
  // An appearance update alone is overruled by the button, still light.
  apply_main_thread_tray_update(tray_update::Appearance{true});
  EXPECT_EQ(shown().icon.rgba(), drawn_in(kBlack));
  status_bar().follow_color_scheme([] { return ColorScheme::dark; });
  // The new scheme source is read at a redraw, so the test asks for one; with it the ink turns
  // white.
  redraw_main_thread_tray();
  EXPECT_EQ(shown().icon.rgba(), drawn_in(white));
}

TEST_F(SystemTrayTest, TheTargetOverrideReplacesTheSnapshotsTarget) {
  // Without the override the snapshot's own target of 1000 would give 50 %.
  install({.target_tokens_per_sec = 2000, .animation = false});
  apply_main_thread_tray_update(tray_update::Activity{pulsing()});
  // 500 of 2000 is 25 %.
  EXPECT_NE(shown().tooltip.find("25% of target"), std::string::npos) << shown().tooltip;
}

TEST_F(SystemTrayTest, AMenuThatCannotBeBuiltKeepsThePreviousOneAndSaysWhy) {
  install();
  ::testing::internal::CaptureStderr();
  // The length 3 is needed: built from the literal alone, the string would end at the NUL byte and
  // hold just "a".
  apply_main_thread_tray_update(
      tray_update::Feedback{{outstanding(std::string("a\0b", 3), "https://q.example/f/1")}});
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      written.starts_with("qv-background tray menu: failed to build qv-background tray "
                          "menu: menu entry text holds a NUL byte: "))
      << written;
  // The seven fixed entries of the installation are still there, and no menu change was recorded.
  EXPECT_EQ(shown().menu.size(), 7U);
  EXPECT_EQ(status_bar().count(ChangeKind::menu), 0U);
  // The next change of the sections tries again.
  apply_main_thread_tray_update(tray_update::AlwaysOnVoice{"Belmor, please", false, false});
  // The question with the NUL byte is still among the sections, so this build fails too.
  EXPECT_EQ(status_bar().count(ChangeKind::menu), 0U);
  // An empty feedback list removes the bad text, and the first build that succeeds is the first to
  // count.
  apply_main_thread_tray_update(tray_update::Feedback{});
  EXPECT_EQ(status_bar().count(ChangeKind::menu), 1U);
}

TEST_F(SystemTrayTest, AMalformedFrameAtInstallationGivesTheDiagnosticLine) {
  auto installed = std::make_shared<bool>(false);
  ::testing::internal::CaptureStderr();
  run_tray_installation(*loop_,
                        {.settings = {},
                         .actions = actions_,
                         .updates = std::nullopt,
                         .launcher_dark = nullptr,
                         .appearance = nullptr,
                         .installed = installed},
                        [](TrayModel&, std::uint64_t) {
                          // Ten bytes where 44 × 44 × 4 = 7744 are needed, so the icon is refused
                          // before an item can be shown.
                          return RenderedFrame{.rgba = std::vector<std::uint8_t>(10),
                                               .width = 44,
                                               .height = 44,
                                               .is_template = true,
                                               .tooltip = "Quorvel",
                                               .next_frame_delay = std::nullopt};
                        });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "qv-background failed to install the tray icon: failed to create QV constellation "
            "tray icon: bad icon: 10 bytes of RGBA pixels do not make a 44 × 44 picture (7744 "
            "bytes, 4 a pixel)\n");
  // The flag is shared with the task, which leaves it false when the installation fails.
  EXPECT_FALSE(*installed);
}

TEST_F(SystemTrayTest, TheInstallationTaskTakesTheLauncherWindowsDarkFlagAndSetsTheFlag) {
  auto installed = std::make_shared<bool>(false);
  run_tray_installation(*loop_,
                        {.settings = {.target_tokens_per_sec = std::nullopt, .animation = false},
                         .actions = actions_,
                         .updates = std::nullopt,
                         .launcher_dark = [] { return std::optional<bool>(true); },
                         .appearance = [] { return ColorScheme::dark; },
                         .installed = installed});
  EXPECT_TRUE(*installed);
  // SetUp left the status bar without a scheme source, so dark can only come from the appearance
  // function handed to the task.
  EXPECT_EQ(status_bar().color_scheme(), ColorScheme::dark);
}

TEST_F(SystemTrayTest, ASecondInstallationKeepsTheFirstHandlers) {
  install();
  // A separate channel shows which installation's handlers answer.
  auto [other_actions, other_inbox] = qv_base::channel<TrayAction>();
  ASSERT_TRUE(SystemTray::install(*loop_, other_actions, std::nullopt, false, {}).has_value());
  ASSERT_TRUE(status_bar().choose(shown().id, "qv-background-new-chat"));
  // Menu choices are matched by entry id, so the first handler serves the second item's menu and
  // sends on the first channel.
  EXPECT_EQ(sent_actions(), (std::vector<TrayAction>{tray_action::NewChat{}}));
  EXPECT_FALSE(other_inbox.try_receive().has_value());
  // The first click handler knows only the first item, which is gone.
  ASSERT_TRUE(status_bar().click(shown().id, MouseButton::left, ButtonState::up));
  EXPECT_TRUE(sent_actions().empty());
}

TEST_F(SystemTrayTest, UpdatesSentOnTheChannelReachTheItemThroughTheRelay) {
  auto [updates, inbox] = qv_base::channel<TrayUpdate>();
  ASSERT_TRUE(SystemTray::install(*loop_, actions_, std::move(inbox), false, {}).has_value());
  updates.send(tray_update::AlwaysOnVoice{"Belmor, please", true, false});
  updates.send(tray_update::AlwaysOnVoice{"Belmor, please", false, false});
  // The relay hands updates over in its own time, so each attempt runs what has been posted so far
  // and looks again.
  ASSERT_TRUE(qv_testkit::eventually([&] {
    loop_->process_pending();
    const auto menu = shown().menu;
    // Nine entries are the seven fixed ones plus the switch and its separator. The size test
    // matters: with seven, index 3 is the unchecked account limits entry and would pass at once.
    // The unchecked switch shows that the second update has arrived as well.
    return menu.size() == 9 && !menu.at(3).checked;
  }));
  EXPECT_EQ(shown().menu.at(3), MenuEntry::check("Listen for “Belmor, please”",
                                                 "qv-background-always-on-voice", true, false));
}

}  // namespace
}  // namespace qv_background::tray
