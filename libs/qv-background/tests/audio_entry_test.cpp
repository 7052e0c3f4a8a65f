// The audio-entry controller with a scripted capture and the fake `qv`: the
// loop's answer to each command, with and without a dictation and a
// listener, as exact event sequences.

#include "qv_background/audio/audio_entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "qv_background/audio/command_runner.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "voice_capture_fixture.hpp"

namespace qv_background_voice_tests {
namespace {

using namespace qv_background::audio;
using namespace qv_background::audio::audio_entry_event;
using Events = std::vector<AudioEntryEvent>;

// Each test starts one controller, sends it commands and reads its events in order from `inbox_`.
// The controller is a local of the test body, so it is gone before the clock, the capture and the
// fake tool it uses are destroyed.
class AudioEntry : public ::testing::Test {
 protected:
  // Starts the loop; `always_on` as the setting would have it.
  AudioEntryController start(bool always_on = false,
                             std::initializer_list<qv_testkit::FakeQvAnswer> answers = {
                                 {.transcript = "open the launcher\n"}}) {
    // Made before the controller, since the runner is given the path of this fake program. Its
    // answers are fixed here, so a test that needs a slow tool must pass them to start().
    qv_ = std::make_unique<qv_testkit::FakeQv>(answers);
    VoiceDesktopConfig config;
    config.always_on = always_on;
    // The controller gets the sending end and the fixture keeps the receiving end. `inbox_` is
    // empty until this point, so next() may be called only after start().
    auto [events, receiver] = qv_base::channel<AudioEntryEvent>();
    inbox_.emplace(std::move(receiver));
    return AudioEntryController::spawn_with_capture_and_hook(
        config, std::move(events),
        {.capture = capture_,
         .runner = std::make_shared<QvCliAudioCommandRunner>(qv_->program().string()),
         .after_save_hook = {},
         .clock = &clock_});
  }
  Events next(std::size_t count) { return inbox_->next(count); }

  // HOME points into a temporary directory for the whole test. The directory is declared first
  // because the variable's value is taken from it, and the reverse order of destruction restores
  // HOME before the directory goes.
  qv_testkit::TempDir home_{"qv-voice-home"};
  qv_testkit::ScopedEnv home_env_{"HOME", home_.path().string()};
  qv_testkit::ManualClock clock_;
  std::shared_ptr<ScriptedCapture> capture_ = std::make_shared<ScriptedCapture>();
  std::unique_ptr<qv_testkit::FakeQv> qv_;
  std::optional<Inbox> inbox_;
};

const Events kDictation{DictationStarted{}, State{AudioEntryState::Capturing}};
// The fake tool answers "open the launcher\n" and the event carries the text without the line
// break, so the comparison also checks the trimming.
const Events kTranscribed{State{AudioEntryState::Processing}, Transcript{"open the launcher"},
                          State{AudioEntryState::Idle}};

TEST_F(AudioEntry, PressAndReleaseGiveTheDictationsEventsThenNothingMore) {
  const auto audio = start();
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(2), kDictation);
  audio.send(AudioEntryCommand::hold_to_talk_stop());
  EXPECT_EQ(next(3), kTranscribed);
  // Nothing else came in between: the next event is the stop's own.
  audio.send(AudioEntryCommand::stop_audio());
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Idle}});
}

// The listener comes back after a dictation: the usual three events of a release are followed by a
// fourth, Listening, rather than ending in Idle.
TEST_F(AudioEntry, WithTheListenerOnAReleaseEndsInListening) {
  const auto audio = start(/*always_on=*/true);
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Listening}});
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(2), kDictation);
  audio.send(AudioEntryCommand::hold_to_talk_stop());
  Events expected = kTranscribed;
  expected.push_back(State{AudioEntryState::Listening});
  EXPECT_EQ(next(4), expected);
  audio.send(AudioEntryCommand::stop_audio());
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Idle}});
  // Read straight after the Idle event, without waiting, so the listener must have left the
  // capture before that Idle is sent.
  EXPECT_EQ(capture_->listening_now(), 0);
}

// The refusal is an Error event alone, with no state change. The full transcript after the release
// shows that the first recording was neither restarted nor lost.
TEST_F(AudioEntry, ASecondStartIsRefusedAndTheFirstCaptureGoesOn) {
  const auto audio = start();
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(2), kDictation);
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(1), Events{Error{"audio capture is already active"}});
  audio.send(AudioEntryCommand::hold_to_talk_stop());
  EXPECT_EQ(next(3), kTranscribed);
}

TEST_F(AudioEntry, CommandsWithNothingToActOn) {
  const auto audio = start();
  audio.send(AudioEntryCommand::hold_to_talk_stop());
  audio.send(AudioEntryCommand::cancel_capture());
  audio.send(AudioEntryCommand::set_always_on(false));
  audio.send(AudioEntryCommand::stop_audio());
  // Events arrive in the order they were sent, so an Error or a Cancelled caused by the earlier
  // commands would be read here in place of the Idle.
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Idle}}) << "only the stop says anything";
  audio.send(AudioEntryCommand::stop_audio());
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Idle}});
}

TEST_F(AudioEntry, CancellingBeforeTheHandOffDropsTheDictation) {
  const auto audio = start();
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(2), kDictation);
  audio.send(AudioEntryCommand::cancel_capture());
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Cancelled}});
  // Cancelled is the whole answer: the recording never reaches the transcription tool.
  EXPECT_TRUE(qv_->calls().empty());
}

TEST_F(AudioEntry, ACancelWhileTranscribingStillDeliversTheTranscript) {
  // The tool answers slowly, so the cancel arrives once the recording has
  // been handed off.
  const auto audio = start(false, {{.transcript = "open the launcher\n", .delay_ms = 1500}});
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(2), kDictation);
  audio.send(AudioEntryCommand::hold_to_talk_stop());
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Processing}});
  // Processing is announced before the tool is known to be running. Waiting for the recorded call
  // puts the cancel after the hand-off, and the 1500 ms delay leaves it time to arrive before the
  // answer.
  ASSERT_TRUE(qv_testkit::eventually([&] { return !qv_->calls().empty(); }));
  audio.send(AudioEntryCommand::cancel_capture());
  // A cancel that took effect would put a Cancelled event in front of the transcript.
  EXPECT_EQ(next(2), (Events{Transcript{"open the launcher"}, State{AudioEntryState::Idle}}));
  audio.send(AudioEntryCommand::stop_audio());
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Idle}})
      << "the worker was joined by the stop; the cancel found none";
}

TEST_F(AudioEntry, OneListenerHoweverOftenItIsSwitchedOnAndItStopsWithoutAWordWhileDictating) {
  const auto audio = start();
  audio.send(AudioEntryCommand::set_always_on(true));
  // The repeated switch must be silent as well as harmless: a second Listening event would be read
  // as the first of the two dictation events below.
  audio.send(AudioEntryCommand::set_always_on(true));
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Listening}});
  // The state is told before the listener's thread reaches the capture; a
  // dictation begun before then stops a listener that never listened.
  ASSERT_TRUE(qv_testkit::eventually([&] { return capture_->listening_now() == 1; }))
      << "the listener never reached the capture";
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(2), kDictation);
  // The highest number of listeners seen together is checked, not the present one, so a second
  // listener that ran only briefly would also show.
  EXPECT_EQ(capture_->most_listening_at_once(), 1);
  // With a dictation running, switching off sends nothing itself. It shows only in the release,
  // which now ends in Idle without the Listening that would otherwise follow.
  audio.send(AudioEntryCommand::set_always_on(false));
  audio.send(AudioEntryCommand::hold_to_talk_stop());
  EXPECT_EQ(next(3), kTranscribed) << "no Idle for the listener, no Listening after the release";
  EXPECT_EQ(capture_->listening_now(), 0);
}

// The counterpart of the case above: with no dictation running, the switch itself reports Idle.
TEST_F(AudioEntry, SwitchingTheListenerOffAloneSaysIdle) {
  const auto audio = start(true);
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Listening}});
  audio.send(AudioEntryCommand::set_always_on(false));
  EXPECT_EQ(next(1), Events{State{AudioEntryState::Idle}});
}

TEST_F(AudioEntry, DroppingTheLastControllerStopsTheListener) {
  {
    const auto audio = start(true);
    // Copies share one running loop. Both controllers go at the closing brace, and no stop_audio
    // is sent, so the destruction of the last one has to stop the listener.
    const AudioEntryController copy = audio;
    EXPECT_EQ(next(1), Events{State{AudioEntryState::Listening}});
  }
  // Polled, so the test does not demand that the listener has already left the capture when the
  // destructor returns.
  EXPECT_TRUE(qv_testkit::eventually([&] { return capture_->listening_now() == 0; }))
      << "the listener outlived the controller";
}

TEST_F(AudioEntry, ADictationThatEndedByItselfStaysKnownUntilReleased) {
  capture_->script_dictation(speech(), /*hold=*/false);  // its longest duration reached
  const auto audio = start();
  audio.send(AudioEntryCommand::hold_to_talk_start());
  Events expected = kDictation;
  expected.insert(expected.end(), kTranscribed.begin(), kTranscribed.end());
  // All five events come from the start command alone, the two of the dictation and the three of
  // the transcription, with no release sent.
  EXPECT_EQ(next(5), expected);
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(1), Events{Error{"audio capture is already active"}});
  // This late release clears the finished dictation without any event. The next two events read
  // are therefore those of the new dictation, which would be refused if the old one were still
  // known.
  audio.send(AudioEntryCommand::hold_to_talk_stop());
  // The next dictation is held, so the stop below cancels it before any
  // hand-off instead of racing its transcription.
  capture_->script_dictation(speech());
  audio.send(AudioEntryCommand::hold_to_talk_start());
  EXPECT_EQ(next(2), kDictation) << "the release joined it";
  audio.send(AudioEntryCommand::stop_audio());
  // With a dictation held, a stop reports two states, first Cancelled and then Idle. With none it
  // reports Idle alone.
  EXPECT_EQ(next(2), (Events{State{AudioEntryState::Cancelled}, State{AudioEntryState::Idle}}));
}

TEST(AudioEntryCommand, BytesAndTexts) {
  // Bytes 0 to 5 must survive the trip to a command and back. Byte 6 is the first one refused, and
  // from_byte answers it with nullopt rather than some default command.
  for (std::uint8_t byte = 0; byte <= 5; ++byte)
    EXPECT_EQ(AudioEntryCommand::from_byte(byte)->byte(), byte);
  EXPECT_EQ(AudioEntryCommand::from_byte(6), std::nullopt);
  EXPECT_EQ(AudioEntryCommand::from_byte(1)->kind(), AudioEntryCommand::Kind::SetAlwaysOn);
  // The switch's argument is part of the byte: 1 decodes to SetAlwaysOn with the value true.
  EXPECT_TRUE(AudioEntryCommand::from_byte(1)->always_on());
  EXPECT_EQ(AudioEntryCommand::from_byte(5)->kind(), AudioEntryCommand::Kind::StopAudio);
  EXPECT_EQ(state_text(AudioEntryState::Listening), "listening enabled");
  EXPECT_EQ(state_text(AudioEntryState::Failed), "audio failed");
}

}  // namespace
}  // namespace qv_background_voice_tests
