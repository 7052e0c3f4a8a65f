// The status-bar action dispatcher and the always-on switch, with a
// recording voice input and save function.

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv_background/always_on/always_on_switch.hpp"
#include "qv_background/tray/action_dispatcher.hpp"

namespace qv_background::tray {
namespace {

using always_on::AlwaysOnState;
using always_on::AlwaysOnSwitch;
using audio::AudioEntryCommand;
using tray_update::AlwaysOnVoice;

// What the switch did to voice input and to the saved choice.
struct Recorder {
  // Both functions below lock it, because a switch holding them can be moved onto the dispatcher's
  // thread, as the last test does.
  std::mutex mutex;
  std::vector<AudioEntryCommand> commands;
  std::vector<bool> saved;
  // Default-constructed it means success; a test stores an error here to make every save fail.
  std::expected<void, qv_base::ErrorChain> save_answer;

  // The function returned holds a pointer to this recorder, so the recorder must outlive the
  // switch. The tests declare it first for that reason; the same holds for `save()`.
  always_on::VoiceCommandSink voice() {
    return [this](AudioEntryCommand command) {
      const std::scoped_lock lock(mutex);
      commands.push_back(command);
    };
  }
  always_on::SaveChoice save() {
    return [this](bool enabled) {
      const std::scoped_lock lock(mutex);
      // Recorded before the answer is given, so a failed save is still counted as an attempt.
      saved.push_back(enabled);
      return save_answer;
    };
  }
};

std::vector<TrayUpdate> drain(qv_base::Receiver<TrayUpdate>& inbox) {
  std::vector<TrayUpdate> updates;
  // Does not wait: it stops at the first moment the channel is empty, even while senders exist.
  // Call it only after the toggles have finished, or late updates are missed.
  while (auto update = inbox.try_receive())
    updates.push_back(std::move(*update));
  return updates;
}

TEST(AlwaysOnSwitch, AManagedChoiceIsLeftAlone) {
  Recorder recorder;
  auto [updates, inbox] = qv_base::channel<TrayUpdate>();
  // The values are the phrase, whether it is enabled, and whether the choice is managed. The last
  // one being true is what makes `toggle()` return without a command, a save or an update.
  const AlwaysOnSwitch toggle({"Belmor, please", true, true}, recorder.voice(), updates,
                              recorder.save());
  toggle.toggle();
  EXPECT_TRUE(recorder.commands.empty());
  EXPECT_TRUE(recorder.saved.empty());
  EXPECT_TRUE(drain(inbox).empty());
  EXPECT_EQ(toggle.state(), (AlwaysOnState{"Belmor, please", true, true}));
}

TEST(AlwaysOnSwitch, AFailedSaveIsReportedAndTheNewValueStays) {
  Recorder recorder;
  recorder.save_answer =
      std::unexpected(qv_base::ErrorChain("writing /u/config.toml: Permission denied"));
  auto [updates, inbox] = qv_base::channel<TrayUpdate>();
  const AlwaysOnSwitch toggle({"Belmor, please", false, false}, recorder.voice(), updates,
                              recorder.save());
  ::testing::internal::CaptureStderr();
  // The switch goes from false to true although the save fails: voice input gets its command, the
  // status bar its update, and the error goes only to stderr. Nothing is rolled back.
  toggle.toggle();
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written,
            "qv-background could not save background.always-on-voice: writing /u/config.toml: "
            "Permission denied\n");
  EXPECT_TRUE(toggle.state().enabled);
  EXPECT_EQ(recorder.commands, (std::vector{AudioEntryCommand::set_always_on(true)}));
  EXPECT_EQ(drain(inbox), (std::vector<TrayUpdate>{AlwaysOnVoice{"Belmor, please", true, false}}));
}

TEST(TrayActionDispatcher, TwoQuickTogglesSendOnThenOffWithTheirUpdatesInOrder) {
  Recorder recorder;
  auto [updates, inbox] = qv_base::channel<TrayUpdate>();
  auto [actions, action_inbox] = qv_base::channel<TrayAction>();
  std::vector<TrayAction> queued;
  {
    const AlwaysOnSwitch toggle({"Belmor, please", false, false}, recorder.voice(), updates,
                                recorder.save());
    // Everything is queued before the dispatcher starts, and it runs on this thread, so the order
    // of the results does not depend on timing.
    actions.send(tray_action::ToggleAlwaysOnVoice{});
    actions.send(tray_action::ToggleAlwaysOnVoice{});
    actions.send(tray_action::OpenApp{});
    { auto gone = std::move(actions); }  // the dispatcher ends once all is taken
    // The dispatcher handles the toggles itself through the switch and passes other actions to
    // this function, so `queued` ends up with `OpenApp` alone. It would wait for ever here if a
    // sender were still alive.
    run_tray_action_dispatcher(action_inbox, toggle, [&](TrayAction action) {
      queued.push_back(std::move(action));
      return std::expected<void, qv_base::ErrorChain>{};
    });
  }
  EXPECT_EQ(recorder.commands, (std::vector{AudioEntryCommand::set_always_on(true),
                                            AudioEntryCommand::set_always_on(false)}));
  // Each toggle starts from the state the one before it left: false becomes true, then true
  // becomes false.
  EXPECT_EQ(recorder.saved, (std::vector{true, false}));
  EXPECT_EQ(drain(inbox), (std::vector<TrayUpdate>{AlwaysOnVoice{"Belmor, please", true, false},
                                                   AlwaysOnVoice{"Belmor, please", false, false}}));
  EXPECT_EQ(queued, (std::vector<TrayAction>{tray_action::OpenApp{}}));
}

TEST(TrayActionDispatcher, AnActionTheLoopCannotTakeIsReportedAndDropped) {
  Recorder recorder;
  auto [updates, inbox] = qv_base::channel<TrayUpdate>();
  auto [actions, action_inbox] = qv_base::channel<TrayAction>();
  const AlwaysOnSwitch toggle({"Belmor, please", false, false}, recorder.voice(), updates,
                              recorder.save());
  actions.send(tray_action::Quit{});
  { auto gone = std::move(actions); }
  ::testing::internal::CaptureStderr();
  // The function refuses the action. The dispatcher writes one line, does not try again, and
  // returns normally because the channel is closed and empty.
  run_tray_action_dispatcher(action_inbox, toggle, [](TrayAction) {
    return std::expected<void, qv_base::ErrorChain>(
        std::unexpected(qv_base::ErrorChain("the UI event loop no longer exists")));
  });
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written,
            "qv-background failed to queue launcher action: the UI event loop no longer exists\n");
}

TEST(TrayActionDispatcher, TheThreadEndsWhenEverySenderIsGone) {
  Recorder recorder;
  auto [updates, inbox] = qv_base::channel<TrayUpdate>();
  auto [actions, action_inbox] = qv_base::channel<TrayAction>();
  auto [done, done_inbox] = qv_base::channel<int>();
  // The thread takes over the receiver and the switch, but the switch still points to `recorder`
  // on this stack, so the thread must be joined before the test returns.
  qv_platform::WorkerThread thread = spawn_tray_action_dispatcher(
      std::move(action_inbox),
      AlwaysOnSwitch({"L", false, false}, recorder.voice(), updates, recorder.save()),
      [done](TrayAction) {
        done.send(1);
        return std::expected<void, qv_base::ErrorChain>{};
      });
  actions.send(tray_action::NewTask{});
  // Blocks until the dispatcher has passed the action on, which proves the thread is running
  // before the sender is dropped.
  EXPECT_EQ(done_inbox.receive(), 1);
  { auto gone = std::move(actions); }
  // Returns only because the last sender is gone; a dispatcher that kept waiting would hang the
  // test here.
  thread.join();
}

}  // namespace
}  // namespace qv_background::tray
