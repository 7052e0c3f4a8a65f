// The launcher's global shortcuts: the handler's answer to each key event,
// and the registration under a private Xvfb with the keys pressed through
// XTest: what reaches the voice input and the launcher, a key held down, the
// refusals and their texts, and what dropping the registration gives back.

#include "qv_background/app_shell/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_shell/launcher_hotkeys.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace {

using namespace qv_background::testing;

using qv_background::LauncherShortcutIds;
using qv_background::LauncherShortcutOutlets;
using qv_background::RegisteredLauncherShortcuts;
using qv_background::audio::AudioEntryCommand;
using qv_background::view_model::LauncherMode;
using qv_platform::hotkey::HotKey;
using qv_platform::ui::GlobalHotKeyEvent;
using qv_platform::ui::GlobalHotKeyHandlerSlot;
using qv_platform::ui::GlobalHotKeyManager;
using qv_platform::ui::GlobalHotKeyOptions;
using qv_platform::ui::HotKeyState;

const AudioEntryCommand kStart = AudioEntryCommand::hold_to_talk_start();
const AudioEntryCommand kStop = AudioEntryCommand::hold_to_talk_stop();

// What the outlets were given, from the hot-key thread.
class OutletRecord {
 public:
  // Both callbacks hold a pointer to this record, so it must outlive any registration made with
  // them. In the tests the registration is a local of the test body and goes before the fixture's
  // record does.
  LauncherShortcutOutlets outlets() {
    return {.voice =
                [this](AudioEntryCommand command) {
                  const std::lock_guard lock(mutex_);
                  voice_.push_back(command);
                },
            .activate =
                [this](LauncherMode mode) {
                  const std::lock_guard lock(mutex_);
                  activations_.push_back(mode);
                }};
  }
  // Hands out a copy made under the lock, so a test can compare it while the hot-key thread goes
  // on adding entries.
  std::vector<AudioEntryCommand> voice() const {
    const std::lock_guard lock(mutex_);
    return voice_;
  }
  std::vector<LauncherMode> activations() const {
    const std::lock_guard lock(mutex_);
    return activations_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AudioEntryCommand> voice_;
  std::vector<LauncherMode> activations_;
};

// Calls the handler directly, with no X server. Launcher modes start on the press and ignore the
// release, while hold-to-talk answers both; an id outside the three gives nothing.
TEST(LauncherShortcutHandler, EachEventsOutcome) {
  const LauncherShortcutIds ids{
      .hold_to_talk = kHoldToTalk.id(), .coding = kCoding.id(), .web_chat = kWebChat.id()};
  struct Case {
    const char* name;
    GlobalHotKeyEvent event;
    std::vector<AudioEntryCommand> voice;
    std::vector<LauncherMode> activations;
  };
  const Case cases[] = {
      {"coding pressed", {kCoding.id(), HotKeyState::pressed}, {}, {LauncherMode::Task}},
      {"web chat pressed", {kWebChat.id(), HotKeyState::pressed}, {}, {LauncherMode::WebChat}},
      {"coding released", {kCoding.id(), HotKeyState::released}, {}, {}},
      {"web chat released", {kWebChat.id(), HotKeyState::released}, {}, {}},
      {"hold-to-talk pressed", {kHoldToTalk.id(), HotKeyState::pressed}, {kStart}, {}},
      // Also when its press was missed.
      {"hold-to-talk released", {kHoldToTalk.id(), HotKeyState::released}, {kStop}, {}},
      {"another shortcut pressed", {parsed_hotkey("F5").id(), HotKeyState::pressed}, {}, {}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    // A new record for each row, so that an outcome can't be credited to the row after it.
    OutletRecord record;
    qv_background::launcher_shortcut_handler(ids, record.outlets())(each.event);
    EXPECT_EQ(record.voice(), each.voice);
    EXPECT_EQ(record.activations(), each.activations);
  }
}

class LauncherShortcutsTest : public ::testing::Test {
 protected:
  // Each test gets its own X server, so a grab left by one can't disturb another. A machine where
  // the server can't start skips the test, and a failed connection ends it before the body runs,
  // so test bodies may use `server` and `typer` unchecked.
  void SetUp() override {
    auto started = qv_testkit::XvfbServer::start();
    if (!started)
      GTEST_SKIP() << started.error();
    server = std::move(*started);
    auto connected = qv_testkit::XTestTyper::connect(server->display(), {});
    ASSERT_TRUE(connected) << connected.error();
    typer = std::move(*connected);
  }

  GlobalHotKeyOptions options() {
    return {.display = server->display(), .handlers = &slot, .key_events = {}};
  }

  // A manager of another X client holding `hotkey`.
  std::unique_ptr<GlobalHotKeyManager> held_elsewhere(const HotKey& hotkey) {
    // Kept apart from `slot`, because some tests check at the end that `slot` is still free.
    GlobalHotKeyHandlerSlot* nowhere = &other_slot;
    auto other = GlobalHotKeyManager::create(
        {.display = server->display(), .handlers = nowhere, .key_events = {}});
    // ASSERT macros need a function returning void, so this one records the failure and returns
    // null by hand.
    EXPECT_TRUE(other) << other.error().message;
    if (!other)
      return nullptr;
    // A refusal is recorded as a test failure here, yet the manager is still returned; a result
    // that isn't null does not by itself prove that the shortcut was taken.
    EXPECT_TRUE((*other)->register_hotkey(hotkey));
    return std::move(*other);
  }

  // Presses the coding shortcut and waits for its activation: events come
  // in order, so whatever was pressed before has been handed over then.
  // Waits for a Task activation, not for any new one, since an activation
  // pressed earlier may still be on its way; so callers press the coding
  // shortcut nowhere else.
  void settle() {
    const auto tasks = [&] { return std::ranges::count(record.activations(), LauncherMode::Task); };
    // Counted before the press: a count taken afterwards could already include the new activation,
    // and the wait would run out.
    const auto before = tasks();
    typer->press_key("space", kCodingKeys);
    ASSERT_TRUE(qv_testkit::eventually([&] { return tasks() > before; }))
        << "the coding shortcut never arrived";
  }

  // Declared first and so destroyed last: the typer's connection closes while the server still
  // runs.
  std::unique_ptr<qv_testkit::XvfbServer> server;
  GlobalHotKeyHandlerSlot slot;
  GlobalHotKeyHandlerSlot other_slot;
  OutletRecord record;
  std::unique_ptr<qv_testkit::XTestTyper> typer;
};

// press_key() both presses and releases, so the voice input gets a start and a stop, while the
// launcher gets one activation for each shortcut and none for the releases.
TEST_F(LauncherShortcutsTest, PressesReachTheLauncherAndTheVoiceInputAndReleasesOnlyTheVoiceInput) {
  auto shortcuts = RegisteredLauncherShortcuts::create_with_outlets(kCoding, kWebChat, kHoldToTalk,
                                                                    record.outlets(), options());
  ASSERT_TRUE(shortcuts) << shortcuts.error().with_causes();
  EXPECT_EQ(shortcuts->hotkeys(), (std::vector<HotKey>{kCoding, kWebChat, kHoldToTalk}));

  typer->press_key("space", kWebChatKeys);
  typer->press_key("space", kHoldToTalkKeys);
  settle();
  // The Task entry comes from settle(), and its place at the end shows that the web chat press was
  // handed over before it.
  EXPECT_EQ(record.activations(),
            (std::vector<LauncherMode>{LauncherMode::WebChat, LauncherMode::Task}));
  EXPECT_EQ(record.voice(), (std::vector<AudioEntryCommand>{kStart, kStop}));
}

TEST_F(LauncherShortcutsTest, HoldToTalkHeldDownStartsAndStopsOnceDespiteAutoRepeat) {
  // Atomic because the watcher may run on another thread than the test, and declared before
  // `shortcuts` so that it outlives the registration whose callback refers to it.
  std::atomic<int> repeats_seen = 0;
  GlobalHotKeyOptions watched = options();
  // Watches the key events themselves, repeats included, to prove that the server did repeat the
  // key. Without this count the test would pass even if no repeat ever happened.
  watched.key_events = [&](const GlobalHotKeyEvent& event) {
    if (event.id == kHoldToTalk.id() && event.state == HotKeyState::pressed)
      ++repeats_seen;
  };
  auto shortcuts = RegisteredLauncherShortcuts::create_with_outlets(kCoding, kWebChat, kHoldToTalk,
                                                                    record.outlets(), watched);
  ASSERT_TRUE(shortcuts) << shortcuts.error().with_causes();
  typer->set_auto_repeat(std::chrono::milliseconds(5), std::chrono::milliseconds(5));

  typer->hold_key("space", kHoldToTalkKeys);
  // The counter takes every pressed event of the shortcut, so the first press is among the four.
  ASSERT_TRUE(qv_testkit::eventually([&] { return repeats_seen.load() >= 4; }))
      << "the server never repeated the held key";
  // The key goes up before settle(), which has to press the same "space" for the coding shortcut.
  // Once that activation has arrived, any extra start or stop would already be in the record.
  typer->release_key("space", kHoldToTalkKeys);
  settle();
  EXPECT_EQ(record.voice(), (std::vector<AudioEntryCommand>{kStart, kStop}));
}

// Each round lets another client take one of the three shortcuts and expects the whole
// registration to fail, with an error naming that shortcut first and the grab as its cause.
TEST_F(LauncherShortcutsTest, AShortcutAnotherClientHoldsFailsTheRegistrationWithItsText) {
  struct Case {
    HotKey taken;
    std::string message;
  };
  const Case cases[] = {
      {kCoding, "failed to register coding hotkey Cmd+Shift+Space"},
      {kWebChat, "failed to register web chat hotkey Cmd+Alt+Shift+Space"},
      {kHoldToTalk, "failed to register hold-to-talk hotkey Cmd+Alt+Space"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.message);
    // Held through the attempt below and dropped explicitly afterwards; otherwise the check that
    // all three are free would run into this grab.
    std::unique_ptr<GlobalHotKeyManager> other = held_elsewhere(each.taken);
    auto refused = RegisteredLauncherShortcuts::create_with_outlets(kCoding, kWebChat, kHoldToTalk,
                                                                    record.outlets(), options());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(),
              (std::vector<std::string>{each.message,
                                        each.taken.display() + " is grabbed by another X client"}));
    // What was registered before the refusal was given back, and no handler
    // was installed.
    other.reset();
    // Each manager is a temporary that ends with its own check, so the shortcuts are free again
    // for the next round. The registration inside held_elsewhere() is what shows that a shortcut
    // was given back.
    for (const HotKey& hotkey : {kCoding, kWebChat, kHoldToTalk})
      EXPECT_NE(held_elsewhere(hotkey), nullptr);
  }
  // All rounds passed this same slot through options(), so one check at the end covers the three
  // refusals.
  EXPECT_TRUE(slot.install([](const GlobalHotKeyEvent&) {}));
}

TEST_F(LauncherShortcutsTest, DroppingTheRegistrationGivesTheShortcutsBack) {
  {
    // The inner block ends the registration's life before the checks; with `shortcuts` still
    // alive, the other client would be refused.
    auto shortcuts = RegisteredLauncherShortcuts::create_with_outlets(
        kCoding, kWebChat, kHoldToTalk, std::nullopt, options());
    ASSERT_TRUE(shortcuts) << shortcuts.error().with_causes();
  }
  for (const HotKey& hotkey : {kCoding, kWebChat, kHoldToTalk}) {
    // Dropped at the end of each turn, so every shortcut is tried by a client that holds no other.
    auto other = GlobalHotKeyManager::create(
        {.display = server->display(), .handlers = &other_slot, .key_events = {}});
    ASSERT_TRUE(other);
    EXPECT_TRUE((*other)->register_hotkey(hotkey)) << hotkey.display();
  }
  // Without outlets no handler was installed.
  EXPECT_TRUE(slot.install([](const GlobalHotKeyEvent&) {}));
}

// Needs no running X server and therefore stands outside the fixture, whose setup would skip it on
// a machine without Xvfb.
TEST(LauncherShortcuts, ADisplayThatCannotBeOpenedFailsTheManager) {
  GlobalHotKeyHandlerSlot slot;
  const auto refused = RegisteredLauncherShortcuts::create_with_outlets(
      kCoding, kWebChat, kHoldToTalk, std::nullopt,
      {.display = ":65000", .handlers = &slot, .key_events = {}});
  ASSERT_FALSE(refused);
  // The chain runs from the outer message to its cause: first the step that failed, then the
  // display that was asked for.
  EXPECT_EQ(refused.error().chain(),
            (std::vector<std::string>{"failed to create global hotkey manager",
                                      R"(cannot open the X display ":65000")"}));
}

}  // namespace
