// The audio event dispatcher against the headless launcher: what reaches
// the status bar and standard error on the dispatcher's side, and what the
// posted task does to the view model and the window on the UI side.

#include "qv_background/app_shell/audio_event_dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_shell/controller_fixture.hpp"

namespace qv_background::testing {
namespace {

namespace event = audio::audio_entry_event;
using audio::AudioEntryEvent;
using audio::AudioEntryState;

// 11 Unicode scalar values in 13 bytes of UTF-8.
constexpr std::string_view kDictated = "Grüße, Welt";

// The transcript rows expect a count of characters in place of the text. A byte that isn't valid
// UTF-8 counts as one character, so "a\xff" gives 2, and in a path it is written as U+FFFD.
TEST(AudioEventDiagnostic, OneLinePerEventAndNeverTheTranscript) {
  // Guards the choice of sample: "ü" and "ß" take two bytes each, so a diagnostic that counted
  // bytes would print 13 and fail the row that expects 11.
  ASSERT_EQ(kDictated.size(), 13u);
  const struct {
    AudioEntryEvent event;
    const char* line;
  } cases[] = {
      {event::State{AudioEntryState::Capturing}, "qv-background audio: state=capturing audio"},
      {event::State{AudioEntryState::Listening}, "qv-background audio: state=listening enabled"},
      {event::Error{"microphone busy"}, "qv-background audio: error=microphone busy"},
      {event::SavedWav{"/cache/v\xff.wav"}, "qv-background audio: sent wav=/cache/v\uFFFD.wav"},
      {event::DictationStarted{}, "qv-background audio: dictation started"},
      {event::Transcript{std::string(kDictated)}, "qv-background audio: transcript chars=11"},
      {event::Transcript{""}, "qv-background audio: transcript chars=0"},
      {event::Transcript{"a\xff"}, "qv-background audio: transcript chars=2"},
  };
  for (const auto& test : cases)
    EXPECT_EQ(audio_event_diagnostic(test.event), test.line) << audio::debug_string(test.event);
}

class AudioEventDispatcherTest : public ControllerFixture {
 protected:
  // The members are already built when this body runs, so the controller's window exists. The
  // handler counts focus requests in place of moving any real focus.
  AudioEventDispatcherTest() {
    controller.window().callbacks().focus_prompt.set_handler([this] { ++prompt_focused; });
  }

  // The last field stands in for showing the window. It counts the request first, so a refused
  // show is counted too, and sets the visible flag only on success, as later events in the same
  // test depend on that flag.
  AudioEventLauncher launcher() {
    return {
        controller.weak(), controller.view_model(), controller.launcher_visible(),
        [this](const std::shared_ptr<LauncherWindow>&) -> std::expected<void, qv_base::ErrorChain> {
          ++show_requests;
          if (show_failure)
            return std::unexpected(*show_failure);
          controller.launcher_visible()->store(true);
          return {};
        }};
  }

  // Sends `events`, closes the channel and runs the dispatcher to its end
  // on this thread; answers what it wrote on standard error.
  std::string dispatch(std::vector<AudioEntryEvent> events, const AudioEventLauncher& target) {
    auto [sender, inbox] = qv_base::channel<AudioEntryEvent>();
    for (auto& e : events)
      sender.send(std::move(e));
    { auto closed = std::move(sender); }
    ::testing::internal::CaptureStderr();
    // Returns because the channel is already closed and its queue runs out. Only this call is
    // captured: the tasks it posts wait in the UI loop until a test calls process_pending(), and
    // what they write is not in the answer.
    run_audio_event_dispatcher(inbox, tray_sender, backend.loop().poster(), target);
    return ::testing::internal::GetCapturedStderr();
  }

  // Empties the queue without waiting, so a second call would give only what was sent in between.
  std::vector<tray::TrayUpdate> tray_received() {
    std::vector<tray::TrayUpdate> updates;
    while (auto update = tray_inbox.try_receive())
      updates.push_back(std::move(*update));
    return updates;
  }

  LauncherController controller = make();
  // Must be declared before `tray_inbox`, whose initializer replaces this first sender with the
  // one that belongs to the inbox. In the other order, this initializer would run later and
  // overwrite the matching sender.
  qv_base::Sender<tray::TrayUpdate> tray_sender = qv_base::channel<tray::TrayUpdate>().first;
  qv_base::Receiver<tray::TrayUpdate> tray_inbox = [this] {
    auto [sender, inbox] = qv_base::channel<tray::TrayUpdate>();
    tray_sender = std::move(sender);
    return std::move(inbox);
  }();
  int prompt_focused = 0;
  int show_requests = 0;
  std::optional<qv_base::ErrorChain> show_failure;
};

// Follows three events over both sides: the log and the status bar are served while dispatch()
// runs, the prompt, show and focus only once the UI loop runs.
TEST_F(AudioEventDispatcherTest, ATranscriptFillsThePromptShowsTheLauncherAndFocusesIt) {
  controller.view_model()->lock()->prompt = "";
  const std::string logged =
      dispatch({event::State{AudioEntryState::Capturing}, event::DictationStarted{},
                event::Transcript{std::string(kDictated)}},
               launcher());

  EXPECT_EQ(logged,
            "qv-background audio: state=capturing audio\n"
            "qv-background audio: dictation started\n"
            "qv-background audio: transcript chars=11\n");
  EXPECT_EQ(logged.find(kDictated), std::string::npos) << "the transcript never reaches a log";
  // Only the state event goes to the status bar; the dictation start and the transcript add no
  // update.
  EXPECT_EQ(
      tray_received(),
      (std::vector<tray::TrayUpdate>{tray::tray_update::AudioState{AudioEntryState::Capturing}}));

  EXPECT_EQ(prompt_focused, 0) << "nothing is applied before the UI loop runs the tasks";
  backend.loop().process_pending();

  EXPECT_NE(controller.view_model()->lock()->prompt.find(kDictated), std::string::npos);
  // The window's property is checked beside the model, since a prompt changed in the model alone
  // would not be seen by the user.
  EXPECT_EQ(controller.window().properties().prompt_text.get(),
            controller.view_model()->lock()->prompt);
  // The first show sets the visible flag through launcher(), so the transcript's task finds the
  // launcher visible and asks for no second show.
  EXPECT_EQ(show_requests, 1) << "shown for dictation; already visible for the transcript";
  // One focus for the dictation start and one for the transcript; the capturing state asks for
  // none.
  EXPECT_EQ(prompt_focused, 2);
}

TEST_F(AudioEventDispatcherTest, DictationWhileVisibleOnlyFocusesThePrompt) {
  controller.launcher_visible()->store(true);
  (void)dispatch({event::DictationStarted{}}, launcher());
  backend.loop().process_pending();
  EXPECT_EQ(show_requests, 0);
  EXPECT_EQ(prompt_focused, 1);
}

// dispatch() has already taken the dispatcher's own lines, so the second capture holds just what
// the UI task writes: the error with its cause, joined by ": ".
TEST_F(AudioEventDispatcherTest, AFailedShowIsLoggedAndThePromptStillFocused) {
  show_failure = qv_base::ErrorChain::caused_by("failed to show launcher window", "no display");
  (void)dispatch({event::Transcript{"hello"}}, launcher());

  ::testing::internal::CaptureStderr();
  backend.loop().process_pending();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "qv-background failed to show launcher for dictation: failed to show launcher window: "
            "no display\n");
  EXPECT_EQ(prompt_focused, 1);
}

TEST_F(AudioEventDispatcherTest, OtherEventsNeitherShowNorFocusNorTouchThePrompt) {
  // Set on the window and not through the view model, so a task that copied the model's prompt
  // back would replace this text and be noticed.
  controller.window().properties().prompt_text.set("typed by the user");
  (void)dispatch({event::State{AudioEntryState::Processing}, event::Error{"tool failed"},
                  event::SavedWav{"/cache/a.wav"}},
                 launcher());
  backend.loop().process_pending();
  EXPECT_EQ(show_requests, 0);
  EXPECT_EQ(prompt_focused, 0);
  EXPECT_EQ(controller.window().properties().prompt_text.get(), "typed by the user");
}

TEST_F(AudioEventDispatcherTest, EventsAfterTheWindowIsGoneStillReachTheStatusBarAndTheLog) {
  AudioEventLauncher target = launcher();
  // Changes this test's copy of the target only; the controller and its view model live on, which
  // lets the checks below look for unwanted changes.
  target.window = WeakLauncherWindow();  // the window no longer exists
  const std::string prompt_before = controller.view_model()->lock()->prompt;
  const auto status_before = controller.view_model()->lock()->audio_status;

  const std::string logged =
      dispatch({event::State{AudioEntryState::Failed}, event::Transcript{"lost"}}, target);
  backend.loop().process_pending();

  EXPECT_EQ(logged,
            "qv-background audio: state=audio failed\nqv-background audio: transcript chars=4\n");
  EXPECT_EQ(
      tray_received(),
      (std::vector<tray::TrayUpdate>{tray::tray_update::AudioState{AudioEntryState::Failed}}));
  // Had the task gone on without a window, "lost" would have been appended here and the status
  // below set to failed.
  EXPECT_EQ(controller.view_model()->lock()->prompt, prompt_before) << "the UI task does nothing";
  EXPECT_EQ(controller.view_model()->lock()->audio_status, status_before);
  EXPECT_EQ(show_requests, 0);
}

TEST_F(AudioEventDispatcherTest, BeforeTheLoopExistsAnEventIsLoggedAndLost) {
  auto [sender, inbox] = qv_base::channel<AudioEntryEvent>();
  sender.send(event::DictationStarted{});
  { auto closed = std::move(sender); }
  ::testing::internal::CaptureStderr();
  // A default poster has no loop behind it. The event would otherwise have focused the prompt, so
  // the zero below shows that no task came through.
  run_audio_event_dispatcher(inbox, tray_sender, qv_platform::ui::LoopPoster(), launcher());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "qv-background audio: dictation started\n");
  backend.loop().process_pending();
  EXPECT_EQ(prompt_focused, 0);
}

TEST_F(AudioEventDispatcherTest, TheThreadEndsSilentlyWhenEverySenderIsGone) {
  auto [sender, inbox] = qv_base::channel<AudioEntryEvent>();
  sender.send(event::State{AudioEntryState::Sent});
  ::testing::internal::CaptureStderr();
  // The sender is still open here, so the thread can wait for more events. It has to be closed
  // before the join, which would otherwise never return.
  auto thread = spawn_audio_event_dispatcher(std::move(inbox), tray_sender, backend.loop().poster(),
                                             launcher());
  ASSERT_TRUE(thread) << thread.error().message();
  { auto closed = std::move(sender); }
  thread->join();
  // Read after the join, when the other thread can't write any more.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "qv-background audio: state=audio sent\n");
}

}  // namespace
}  // namespace qv_background::testing
