// Synthetic shortcut presses under a private Xvfb: each reaches a grab of
// the shortcut as one press and one release, and a server without XTEST or
// a shortcut without a key is refused by name.

#include "qv_platform/ui/hotkey_synthesizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv_platform/ui/global_hotkeys.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace {

using qv_platform::hotkey::HotKey;
using qv_platform::ui::GlobalHotKeyEvent;
using qv_platform::ui::GlobalHotKeyHandlerSlot;
using qv_platform::ui::GlobalHotKeyManager;
using qv_platform::ui::HotKeyState;
using qv_platform::ui::HotKeySynthesizer;

// Connects a HotKeySynthesizer and a GlobalHotKeyManager to the same private X server, so that
// what one presses the other must report. Each test calls start() itself, which brings up the
// server and the manager, and then connects the synthesizer. Events gather in one list for the
// whole test, and received() hands out copies of it. The other two tests check the wording of
// refusals, one from press() and one from connect().
HotKey hot_key(std::string_view text) {
  return qv_platform::hotkey::parse(text).value();
}

class HotKeySynthesizerTest : public ::testing::Test {
 protected:
  // Called by the tests instead of SetUp so that they can choose server options. GTEST_SKIP leaves
  // only this function, so each caller must check IsSkipped() and return before touching server or
  // manager.
  void start(const qv_testkit::XvfbOptions& options = {}) {
    auto started = qv_testkit::XvfbServer::start(options);
    if (!started)
      GTEST_SKIP() << started.error();
    server = std::move(*started);
    slot.install([this](const GlobalHotKeyEvent& event) {
      const std::lock_guard lock(mutex);
      events.push_back(event);
    });
    manager = GlobalHotKeyManager::create(
                  {.display = server->display(), .handlers = &slot, .key_events = {}})
                  .value();
  }
  std::vector<GlobalHotKeyEvent> received() {
    // Returns a copy made under the lock, since the handler may append while the test is
    // comparing.
    const std::lock_guard lock(mutex);
    return events;
  }

  std::unique_ptr<qv_testkit::XvfbServer> server;
  GlobalHotKeyHandlerSlot slot;
  std::unique_ptr<GlobalHotKeyManager> manager;
  std::mutex mutex;
  std::vector<GlobalHotKeyEvent> events;
};

TEST_F(HotKeySynthesizerTest, EachPressReachesTheGrabAsOnePressAndOneRelease) {
  start();
  if (IsSkipped())
    return;
  auto synthesizer = HotKeySynthesizer::connect(server->display());
  ASSERT_TRUE(synthesizer) << synthesizer.error().message;
  for (const char* text : {"Cmd+Shift+Space", "Cmd+Alt+Shift+Space", "Ctrl+F5", "Alt+/", "K"}) {
    SCOPED_TRACE(text);
    const HotKey shortcut = hot_key(text);
    ASSERT_TRUE(manager->register_hotkey(shortcut));
    // The list is not cleared between shortcuts, so each looks only at its own tail: when the
    // third starts, before is 4 and the slice runs from 4 to 6.
    const std::size_t before = received().size();
    ASSERT_TRUE((*synthesizer)->press(shortcut));
    ASSERT_TRUE(qv_testkit::eventually([&] { return received().size() >= before + 2; }));
    const std::vector<GlobalHotKeyEvent> got = received();
    EXPECT_EQ(std::vector(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()),
              (std::vector<GlobalHotKeyEvent>{{shortcut.id(), HotKeyState::pressed},
                                              {shortcut.id(), HotKeyState::released}}));
  }
}

TEST_F(HotKeySynthesizerTest, AShortcutTheKeyboardHasNoKeyForIsRefusedByName) {
  start();
  if (IsSkipped())
    return;
  auto synthesizer = HotKeySynthesizer::connect(server->display()).value();
  // F24 parses as a shortcut, so the refusal comes from press() finding no key for it on this
  // server's keyboard.
  const auto refused = synthesizer->press(hot_key("Cmd+F24"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cmd+F24 cannot be synthesised: the keyboard of \"" +
                                         server->display() + "\" has no key for it");
}

TEST_F(HotKeySynthesizerTest, AServerWithoutXtestIsRefusedByName) {
  // Without the extension connect() itself fails, so no synthesizer exists that could press
  // anything.
  start({.disabled_extensions = {"XTEST"}});
  if (IsSkipped())
    return;
  const auto refused = HotKeySynthesizer::connect(server->display());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "the X display \"" + server->display() + "\" has no XTEST extension");
}

}  // namespace
