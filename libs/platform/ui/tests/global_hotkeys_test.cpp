// Global shortcuts under a private Xvfb, pressed through XTest as a person
// would: presses and releases, the lock keys, a key held down, a shortcut
// another client holds, and unregistering.

#include "qv_platform/ui/global_hotkeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace {

using qv_platform::hotkey::HotKey;
using qv_platform::ui::GlobalHotKeyEvent;
using qv_platform::ui::GlobalHotKeyHandlerSlot;
using qv_platform::ui::GlobalHotKeyManager;
using qv_platform::ui::HotKeyState;
using qv_platform::ui::KeyModifiers;

// Runs a GlobalHotKeyManager against a private X server, types on that server and compares the
// events the handler was given with those expected. The fixture brings up the server, the
// recording handler, the manager, the marker shortcut F12 and the typer, in that order. A typical
// test registers a shortcut, types it, calls settle() to wait until the marker's release has come
// through, and then reads the record without the marker's own events. The last test needs no
// server and exercises the handler slot alone.
HotKey parsed(std::string_view text) {
  return qv_platform::hotkey::parse(text).value();
}

const HotKey kCoding = parsed("Cmd+Shift+Space");
const HotKey kHoldToTalk = parsed("Cmd+Alt+Space");
const HotKey kMarker = parsed("F12");
// The modifiers to type for kCoding: Cmd in a shortcut's text is the meta modifier here. These
// constants must be kept in step with the parsed shortcuts above.
constexpr KeyModifiers kCodingKeys{.shift = true, .meta = true};
constexpr KeyModifiers kHoldToTalkKeys{.alt = true, .meta = true};

GlobalHotKeyEvent pressed(const HotKey& hotkey) {
  return {hotkey.id(), HotKeyState::pressed};
}
GlobalHotKeyEvent released(const HotKey& hotkey) {
  return {hotkey.id(), HotKeyState::released};
}

// What the handler was given, on the manager's thread.
class EventRecord {
 public:
  void add(const GlobalHotKeyEvent& event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  // The events of every shortcut but `except`, in order.
  std::vector<GlobalHotKeyEvent> without(const HotKey& except) const {
    const std::lock_guard lock(mutex_);
    std::vector<GlobalHotKeyEvent> kept;
    // Copies in arrival order, so a test can compare the whole sequence, press before release, and
    // not just the counts.
    std::ranges::copy_if(events_, std::back_inserter(kept),
                         [&](const GlobalHotKeyEvent& event) { return event.id != except.id(); });
    return kept;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::size_t count(const GlobalHotKeyEvent& wanted) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(events_, wanted));
  }

 private:
  // Mutable so that the const readers can lock it too; the manager's thread may be adding while
  // the test reads.
  mutable std::mutex mutex_;
  std::vector<GlobalHotKeyEvent> events_;
};

class GlobalHotKeysTest : public ::testing::Test {
 protected:
  // If the server cannot start, GTEST_SKIP returns from here and the test body does not run, so
  // the tests may use server, manager and typer without checking them.
  void SetUp() override {
    auto started = qv_testkit::XvfbServer::start();
    if (!started)
      GTEST_SKIP() << started.error();
    server = std::move(*started);
    // The handler goes in before the manager exists, so no event can arrive while the slot is
    // still empty.
    slot.install([this](const GlobalHotKeyEvent& event) { record.add(event); });
    manager = open();
    ASSERT_NE(manager, nullptr);
    // settle() depends on this registration; without it the marker never arrives and the wait
    // fails.
    ASSERT_TRUE(manager->register_hotkey(kMarker));
    auto connected = qv_testkit::XTestTyper::connect(server->display(), {});
    ASSERT_TRUE(connected) << connected.error();
    typer = std::move(*connected);
  }

  // Each manager opened here delivers into the same slot, so events of a second one would land in
  // the same record. On failure it reports the error and returns null, which callers check before
  // using the result.
  std::unique_ptr<GlobalHotKeyManager> open() {
    auto created = GlobalHotKeyManager::create(
        {.display = server->display(), .handlers = &slot, .key_events = {}});
    EXPECT_TRUE(created) << created.error().message;
    return created ? std::move(*created) : nullptr;
  }

  // Presses the marker shortcut and waits for its release: the server sends
  // events in order, so everything typed before has been handed over then.
  void settle() {
    // Counting before the press lets settle() be called more than once in a test: it waits for one
    // release beyond those already recorded, whatever their number.
    const std::size_t before = record.count(released(kMarker));
    typer->press_key("F12");
    ASSERT_TRUE(qv_testkit::eventually([&] { return record.count(released(kMarker)) > before; }))
        << "the marker shortcut never arrived";
  }

  // Members are destroyed in reverse order, so the typer and the manager go first, while the
  // record, the slot and the server they use still exist.
  std::unique_ptr<qv_testkit::XvfbServer> server;
  GlobalHotKeyHandlerSlot slot;
  EventRecord record;
  std::unique_ptr<GlobalHotKeyManager> manager;
  std::unique_ptr<qv_testkit::XTestTyper> typer;
};

TEST_F(GlobalHotKeysTest, APressAndItsReleaseReachTheHandler) {
  ASSERT_TRUE(manager->register_hotkey(kCoding));
  typer->press_key("space", kCodingKeys);
  settle();
  EXPECT_EQ(record.without(kMarker),
            (std::vector<GlobalHotKeyEvent>{pressed(kCoding), released(kCoding)}));
}

TEST_F(GlobalHotKeysTest, OtherModifiersOnTheSameKeyAreAnotherShortcut) {
  ASSERT_TRUE(manager->register_hotkey(kCoding));
  ASSERT_TRUE(manager->register_hotkey(kHoldToTalk));
  // Both shortcuts use space and differ only in modifiers. Alt with meta must match kHoldToTalk
  // alone, and meta by itself must match neither, so just one pair of events is expected.
  typer->press_key("space", kHoldToTalkKeys);
  typer->press_key("space", {.meta = true});  // grabbed by nobody
  settle();
  EXPECT_EQ(record.without(kMarker),
            (std::vector<GlobalHotKeyEvent>{pressed(kHoldToTalk), released(kHoldToTalk)}));
}

TEST_F(GlobalHotKeysTest, NeitherLockStopsAShortcut) {
  ASSERT_TRUE(manager->register_hotkey(kCoding));
  // Each lock alone and then both, since a lock that is on adds its own modifier to the state X
  // compares with a grab.
  const std::vector<std::vector<std::string>> lock_sets = {
      {"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}};
  for (const std::vector<std::string>& locks : lock_sets) {
    SCOPED_TRACE(locks.size() == 2 ? "both locks" : locks.front());
    for (const std::string& lock : locks)
      typer->press_key(lock);  // on
    // The shortcut is typed while the locks are on. Pressing them again afterwards turns them off,
    // so the next set starts from the same state.
    typer->press_key("space", kCodingKeys);
    for (const std::string& lock : locks)
      typer->press_key(lock);  // off again
    settle();
    EXPECT_EQ(record.count(pressed(kCoding)), 1U);
    EXPECT_EQ(record.count(released(kCoding)), 1U);
    // Without this the second set would count two presses instead of one.
    record.clear();
  }
}

TEST_F(GlobalHotKeysTest, AKeyHeldDownGivesOnePressAndOneRelease) {
  // The server repeats the held key on its own; the test watches the
  // repeats arrive and lets go after a few.
  EventRecord sent;
  manager.reset();
  // The fixture's manager was made without a key_events callback, so it is replaced by one that
  // has it. The callback sees the repeated presses as well, while the slot's handler gets only the
  // first: sent keeps the one, record the other.
  manager = GlobalHotKeyManager::create(
                {.display = server->display(),
                 .handlers = &slot,
                 .key_events = [&](const GlobalHotKeyEvent& event) { sent.add(event); }})
                .value();
  // The earlier registration went with the old manager, and settle() below needs the marker again.
  ASSERT_TRUE(manager->register_hotkey(kMarker));
  ASSERT_TRUE(manager->register_hotkey(kHoldToTalk));
  typer->set_auto_repeat(std::chrono::milliseconds(5), std::chrono::milliseconds(5));

  typer->hold_key("space", kHoldToTalkKeys);
  // Four presses seen by the callback prove that the key really repeated; only then does a single
  // press in the record show that repeats are held back.
  ASSERT_TRUE(qv_testkit::eventually([&] { return sent.count(pressed(kHoldToTalk)) >= 4; }))
      << "the server never repeated the held key";
  typer->release_key("space", kHoldToTalkKeys);
  settle();
  EXPECT_EQ(record.without(kMarker),
            (std::vector<GlobalHotKeyEvent>{pressed(kHoldToTalk), released(kHoldToTalk)}));
}

TEST_F(GlobalHotKeysTest, AShortcutAnotherClientHoldsIsRefusedByName) {
  // A second manager on the same display counts as another X client, so its grab conflicts with
  // the fixture's manager.
  std::unique_ptr<GlobalHotKeyManager> other = open();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other->register_hotkey(kCoding));

  const auto refused = manager->register_hotkey(kCoding);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cmd+Shift+Space is grabbed by another X client");

  // The refusal left nothing grabbed here, and the other client's grab ends
  // with it.
  other.reset();
  EXPECT_TRUE(manager->register_hotkey(kCoding));
}

TEST_F(GlobalHotKeysTest, RegisteringTwiceIsRefusedByName) {
  ASSERT_TRUE(manager->register_hotkey(kCoding));
  // Another spelling of the same shortcut: case, order and the name super all differ, yet it
  // parses to the same hotkey, and the message gives it in the usual form.
  const auto again = manager->register_hotkey(parsed("shift+super+space"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Cmd+Shift+Space is already registered");
}

TEST_F(GlobalHotKeysTest, AnUnregisteredShortcutSendsNothingAndIsFreeForOthers) {
  ASSERT_TRUE(manager->register_hotkey(kCoding));
  ASSERT_TRUE(manager->unregister_hotkey(kCoding));
  typer->press_key("space", kCodingKeys);
  settle();
  EXPECT_TRUE(record.without(kMarker).empty());

  std::unique_ptr<GlobalHotKeyManager> other = open();
  ASSERT_NE(other, nullptr);
  // Succeeds only if the X grab itself was released; a manager that merely stopped passing events
  // on would still block the other client.
  EXPECT_TRUE(other->register_hotkey(kCoding));

  const auto unknown = manager->unregister_hotkey(kCoding);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Cmd+Shift+Space is not registered");
}

TEST(GlobalHotKeyHandlerSlotTest, TheFirstHandlerStaysInstalled) {
  GlobalHotKeyHandlerSlot slot;
  slot.deliver(pressed(kCoding));  // no handler yet: dropped
  std::vector<std::string> calls;
  EXPECT_TRUE(slot.install([&](const GlobalHotKeyEvent&) { calls.push_back("first"); }));
  EXPECT_FALSE(slot.install([&](const GlobalHotKeyEvent&) { calls.push_back("second"); }));
  slot.deliver(pressed(kCoding));
  // One entry proves two things: the event delivered before the first install was not kept for
  // later, and the refused second handler did not replace or join the first.
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

}  // namespace
