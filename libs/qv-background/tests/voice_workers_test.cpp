// The hold-to-talk worker, the always-on listener and the capture files,
// each run with a scripted capture and the fake `qv`, and saving the
// always-on choice in real configuration files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "config_core/pinned_write.hpp"
#include "qv_background/always_on/listener.hpp"
#include "qv_background/audio/command_runner.hpp"
#include "qv_background/audio/hold_to_talk.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "voice_capture_fixture.hpp"

namespace qv_background_voice_tests {
namespace {

namespace fs = std::filesystem;
using namespace qv_background::audio;
using namespace qv_background::audio::audio_entry_event;
using qv_background::always_on::ListenerJob;
using Events = std::vector<AudioEntryEvent>;

// Points HOME at a fresh temporary directory, so capture files land where a test can list them,
// and supplies a scripted capture and a hand-driven clock. Tests run one dictation through dictate
// and compare the events it returns.
class VoiceWorkers : public ::testing::Test {
 protected:
  // Spelled out independently of the writer, so a change of the capture directory under HOME shows
  // up as a failing path comparison.
  fs::path captures() const { return home_.path() / "Library/Caches/quorvel/voice-captures"; }
  std::vector<fs::path> capture_files() const {
    std::vector<fs::path> files;
    // A directory that was never created counts as holding no files; directory_iterator would
    // throw on it.
    if (fs::exists(captures()))
      for (const auto& entry : fs::directory_iterator(captures()))
        files.push_back(entry.path());
    return files;
  }

  // Runs one dictation to its end with `recorded` as the recording.
  Events dictate(Dictation recorded, std::initializer_list<qv_testkit::FakeQvAnswer> answers,
                 bool save_audio = true) {
    // Kept in a member so that a test can read the recorded calls afterwards. Each dictation
    // replaces the fake, so calls() covers only the latest one.
    qv_ = std::make_unique<qv_testkit::FakeQv>(answers);
    // With hold off the recording returns at once, so the worker can run to its end on this thread
    // without a stop request.
    capture_->script_dictation(std::move(recorded), /*hold=*/false);
    auto [events, receiver] = qv_base::channel<AudioEntryEvent>();
    run_hold_to_talk_capture(
        {.events = std::move(events),
         .max_capture_seconds = 120,
         .save_audio = save_audio,
         .capture = capture_,
         .runner = std::make_shared<QvCliAudioCommandRunner>(qv_->program().string()),
         .clock = &clock_});
    Events sent;
    // try_receive does not wait, so this drain relies on the worker having sent everything before
    // it returned.
    while (auto event = receiver.try_receive())
      sent.push_back(std::move(*event));
    return sent;
  }

  qv_testkit::TempDir home_{"qv-voice-home"};
  // Must stay below home_: members are initialised in declaration order, and this one reads
  // home_'s path.
  qv_testkit::ScopedEnv home_env_{"HOME", home_.path().string()};
  qv_testkit::ManualClock clock_;
  std::shared_ptr<ScriptedCapture> capture_ = std::make_shared<ScriptedCapture>();
  std::unique_ptr<qv_testkit::FakeQv> qv_;
};

// Expected first in every dictation compared through with_start, even when the recording then
// fails or is thrown away.
const Events kStart{DictationStarted{}, State{AudioEntryState::Capturing}};

Events with_start(Events tail) {
  Events all = kStart;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Length and loudness are tested apart. 480 samples at 16 kHz are 30 ms, refused although the peak
// is 8000; half a second is refused at peak 98 and accepted at 99, so the loudness limit lies
// between those two.
TEST_F(VoiceWorkers, EmptyOrSilentRecordingsAreNeitherSavedNorHandedOn) {
  const Events refused =
      with_start({State{AudioEntryState::Cancelled}, Error{"audio capture was empty or silent"}});
  EXPECT_EQ(dictate(recording(480, 8000), {}), refused) << "30 ms of sound";
  EXPECT_EQ(dictate(recording(8000, 98), {}), refused) << "loudest sample 98";
  // Checked before the accepted dictation below, which may leave a file of its own.
  EXPECT_TRUE(capture_files().empty());
  EXPECT_EQ(dictate(recording(8000, 99), {{.transcript = "go\n"}}),
            with_start({State{AudioEntryState::Processing}, Transcript{"go"},
                        State{AudioEntryState::Idle}}))
      << "loudest sample 99";
  ASSERT_EQ(qv_->calls().size(), 1u);
  // The peak seen by the fake tool shows that it was given this very recording.
  EXPECT_EQ(qv_->calls()[0].peak, 99);
}

// The event carries only the outermost message, without the cause "detail". A device error ends in
// Failed, whereas a silent recording ends in Cancelled.
TEST_F(VoiceWorkers, ARecordingFailureShowsItsOwnMessage) {
  EXPECT_EQ(
      dictate(std::unexpected(qv_base::ErrorChain::caused_by("microphone gone", "detail")), {}),
      with_start({State{AudioEntryState::Failed}, Error{"microphone gone"}}));
}

TEST_F(VoiceWorkers, TheFileStaysOnlyWhereItShould) {
  // save_audio off: a transcript leaves nothing behind.
  dictate(speech(), {{.transcript = "go\n"}}, /*save_audio=*/false);
  EXPECT_TRUE(capture_files().empty());
  // A blank transcript: nothing was recognised and the file goes.
  EXPECT_EQ(dictate(speech(), {{.transcript = "  \n"}}),
            with_start({State{AudioEntryState::Processing}, State{AudioEntryState::Cancelled},
                        Error{"no speech was recognized"}}));
  // This dictation ran with save_audio on, so the setting does not keep a recording in which
  // nothing was recognised.
  EXPECT_TRUE(capture_files().empty());
  // A failed transcription keeps the recording, even with save_audio off.
  const Events failed =
      dictate(speech(), {{.status = 2, .standard_error = "Error: no network\n"}}, false);
  // Guards the indexing below: two start events, Processing, Failed and the error make five.
  ASSERT_EQ(failed.size(), 5u);
  EXPECT_EQ(failed[3], AudioEntryEvent{State{AudioEntryState::Failed}});
  const auto& message = std::get<Error>(failed[4]).message;
  // Only the beginning is compared, which leaves the text after the tool's own error free to
  // change.
  EXPECT_TRUE(message.starts_with("transcription failed (exit status: 2): Error: no network"))
      << message;
  // The earlier dictations left nothing, so this one file is the failed recording.
  EXPECT_EQ(capture_files().size(), 1u);
}

// The clock stands still between the two writes, so both want the same name and the second must
// move on to the suffix "-1".
TEST_F(VoiceWorkers, CaptureFilesArePrivateAndNeverReplaced) {
  const auto first = write_capture_file("hold-to-talk", speech(), clock_);
  const auto second = write_capture_file("hold-to-talk", speech(), clock_);  // same millisecond
  ASSERT_TRUE(first && second);
  // Rebuilds the expected name from its parts: prefix, process id, then wall-clock milliseconds
  // since the epoch.
  const std::string stem = "hold-to-talk-" + std::to_string(::getpid()) + "-" +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              clock_.wall_now().time_since_epoch())
                                              .count());
  EXPECT_EQ(*first, captures() / (stem + ".wav"));
  EXPECT_EQ(*second, captures() / (stem + "-1.wav"));
  struct stat file {};
  struct stat dir {};
  ASSERT_EQ(::stat(first->c_str(), &file), 0);
  ASSERT_EQ(::stat(captures().c_str(), &dir), 0);
  // The mask drops the file-type bits of st_mode. What remains must let only the owner read and
  // write the file, and only the owner enter the directory.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
}

// The link sits on the first name the writer will try. The writer must treat that name as taken
// and go on to "-1", leaving the link's target untouched.
TEST_F(VoiceWorkers, APlantedLinkIsNeverWrittenThrough) {
  fs::create_directories(captures());
  const fs::path victim = home_.path() / "victim";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // writer runs.
  std::ofstream(victim) << "keep";
  const std::string stem = "hold-to-talk-" + std::to_string(::getpid()) + "-" +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              clock_.wall_now().time_since_epoch())
                                              .count());
  // This hits the right name only because the manual clock does not move between building the stem
  // and writing.
  fs::create_symlink(victim, captures() / (stem + ".wav"));
  const auto written = write_capture_file("hold-to-talk", speech(), clock_);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, captures() / (stem + "-1.wav"));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

// Covers three states of the first directory below a shared base: absent, a symbolic link, and
// owned by another user.
TEST_F(VoiceWorkers, InASharedDirectoryOnlyARealDirectoryOfOurOwnIsUsed) {
  const qv_testkit::TempDir shared("qv-voice-tmp");
  const CaptureBase base{.path = shared.path(), .shared = true};
  const auto written = write_capture_file_in(base, "always-on", speech(), clock_);
  ASSERT_TRUE(written) << written.error().with_causes();
  EXPECT_EQ(written->parent_path(), shared.path() / "quorvel/voice-captures");

  const qv_testkit::TempDir planted("qv-voice-planted");
  // The target is a real directory created by this test, so the refusal must come from the link
  // itself and not from where it leads.
  fs::create_symlink(home_.path(), planted.path() / "quorvel");
  const auto through_link =
      write_capture_file_in({planted.path(), true}, "always-on", speech(), clock_);
  ASSERT_FALSE(through_link);
  EXPECT_TRUE(through_link.error().with_causes().contains("is not a directory"))
      << through_link.error().with_causes();

  // Changing a directory's owner needs root. The skip returns here, after the checks above have
  // already run.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to plant another user's capture directory";
  const qv_testkit::TempDir foreign("qv-voice-foreign");
  fs::create_directories(foreign.path() / "quorvel");
  // The id only has to differ from that of the running user, which is root at this point.
  ASSERT_EQ(::chown((foreign.path() / "quorvel").c_str(), 12345, 12345), 0);
  const auto refused = write_capture_file_in({foreign.path(), true}, "always-on", speech(), clock_);
  ASSERT_FALSE(refused);
  // The context names the full capture directory, while the cause names the parent that has the
  // wrong owner.
  EXPECT_EQ(refused.error().with_causes(),
            "creating audio capture directory " +
                (foreign.path() / "quorvel/voice-captures").string() + ": " +
                (foreign.path() / "quorvel").string() + " belongs to another user");
}

// ---------------------------------------------------------------------------
// Always-on listening

class AlwaysOn : public VoiceWorkers {
 protected:
  // Runs the listener until `events_wanted` events have come, then stops it.
  Events listen(std::size_t events_wanted, std::initializer_list<qv_testkit::FakeQvAnswer> answers,
                bool save_audio = true) {
    qv_ = std::make_unique<qv_testkit::FakeQv>(answers);
    VoiceDesktopConfig config;
    config.save_audio = save_audio;
    auto [events, receiver] = qv_base::channel<AudioEntryEvent>();
    // The listener works on its own thread, so events are awaited with a limit for each one
    // instead of being drained at once.
    Inbox inbox(std::move(receiver));
    ActiveCapture listener = qv_background::always_on::spawn_always_on_listener_with_capture(
        config, std::move(events), capture_,
        std::make_shared<QvCliAudioCommandRunner>(qv_->program().string()), clock_);
    Events sent = inbox.next(events_wanted);
    // The stop has to come before the join: once its segments run out, the scripted capture waits
    // for that request. After the join a test can inspect files and tool calls without racing the
    // worker.
    listener.control.request_stop();
    listener.worker.join();
    return sent;
  }
};

// The fifth event carries a path that cannot be known beforehand, so the first four are compared
// as a list and that one is unpacked. The sixth, a second Listening, proves that the loop went on.
TEST_F(AlwaysOn, AnAcceptedSegmentIsSentAndListeningResumes) {
  capture_->queue_segment(speech());
  const Events sent = listen(6, {{.transcript = "Belmor, please open the launcher"}});
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ((Events{sent[0], sent[1], sent[2], sent[3]}),
            (Events{State{AudioEntryState::Listening}, State{AudioEntryState::Processing},
                    State{AudioEntryState::Transmitting}, State{AudioEntryState::Sent}}));
  const fs::path saved = std::get<SavedWav>(sent[4]).path;
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_EQ(sent[5], AudioEntryEvent{State{AudioEntryState::Listening}});
  const auto args = qv_->calls().at(0).arguments;
  // Stepping back two from the end below needs at least two arguments.
  ASSERT_GE(args.size(), 2u);
  // The default leader and suffix are joined into one argument, so the tool receives the phrase
  // with its space intact.
  EXPECT_EQ((std::vector<std::string>(args.end() - 2, args.end())),
            (std::vector<std::string>{"--voice-required-leader", "Belmor, please"}));
}

// The refusal shows only in what is absent: no Sent, no error, just Listening again. The file goes
// although save_audio is on.
TEST_F(AlwaysOn, ARefusedSegmentIsDeletedWithoutAWord) {
  capture_->queue_segment(speech());
  EXPECT_EQ(listen(4, {{.transcript = "open the launcher"}}),  // no leader phrase
            (Events{State{AudioEntryState::Listening}, State{AudioEntryState::Processing},
                    State{AudioEntryState::Transmitting}, State{AudioEntryState::Listening}}));
  EXPECT_TRUE(capture_files().empty());
}

// The fake dies from signal 9 and so has no exit code. That must surface as Failed with the signal
// named, not pass quietly like a missing leader phrase.
TEST_F(AlwaysOn, AToolKilledBySignalIsAFailureNotARefusal) {
  capture_->queue_segment(speech());
  const Events sent = listen(5, {{.signal = 9}});
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3], AudioEntryEvent{State{AudioEntryState::Failed}});
  EXPECT_TRUE(std::get<Error>(sent[4]).message.contains("signal: 9")) << debug_string(sent[4]);
  // Unlike a failed hold-to-talk transcription, a failed segment is not kept.
  EXPECT_TRUE(capture_files().empty());
}

// A peak of 10 is too quiet, so two Listening events follow each other with no Processing between
// them and the tool is never started.
TEST_F(AlwaysOn, SilentSegmentsAreDroppedSilently) {
  capture_->queue_segment(recording(8000, 10));
  EXPECT_EQ(listen(2, {}),
            (Events{State{AudioEntryState::Listening}, State{AudioEntryState::Listening}}));
  EXPECT_TRUE(qv_->calls().empty());
}

TEST_F(AlwaysOn, AFailingDeviceIsRetriedAfterTheBackOff) {
  capture_->queue_segment(std::unexpected(qv_base::ErrorChain::caused_by("no such device", "x")));
  // Time is read from the manual clock, so the back-off shows as clock movement and the test need
  // not wait for real.
  const auto start = clock_.now();
  EXPECT_EQ(listen(4, {}),
            (Events{State{AudioEntryState::Listening}, State{AudioEntryState::Failed},
                    Error{"no such device"}, State{AudioEntryState::Listening}}));
  EXPECT_GE(clock_.now() - start, qv_background::always_on::kRetryBackoff);
}

// A clock whose first sleep asks the listener to stop.
class StopOnSleepClock final : public qv_base::Clock {
 public:
  // Holds a copy of the control given to the listener, so the test depends on copies sharing one
  // stop request.
  explicit StopOnSleepClock(CaptureControl control) : control_(std::move(control)) {}
  std::chrono::steady_clock::time_point now() const override { return inner_.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return inner_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    ++sleeps_;
    // Asked for before the sleep is passed on, so the stop is already pending when the listener
    // wakes.
    control_.request_stop();
    inner_.sleep_for(duration);
  }
  // Needs no lock: the listener runs on the test's own thread, and the count is read after it
  // returns.
  int sleeps_ = 0;

 private:
  CaptureControl control_;
  qv_testkit::ManualClock inner_;
};

TEST_F(AlwaysOn, AStopDuringTheBackOffEndsWithinOneSleep) {
  capture_->queue_segment(std::unexpected(qv_base::ErrorChain::caused_by("no such device", "x")));
  auto [events, receiver] = qv_base::channel<AudioEntryEvent>();
  const CaptureControl control;
  StopOnSleepClock clock(control);
  qv_testkit::FakeQv qv;
  // Called directly instead of through the spawning helper, so it returns only once the listener
  // has noticed the stop. The job holds a plain pointer to the clock, which outlives the call.
  qv_background::always_on::run_always_on_listener(
      ListenerJob{.events = std::move(events),
                  .control = control,
                  .capture = capture_,
                  .runner = std::make_shared<QvCliAudioCommandRunner>(qv.program().string()),
                  .clock = &clock});
  // A second sleep would mean the listener carried on with its back-off, or with another attempt,
  // after the stop.
  EXPECT_EQ(clock.sleeps_, 1);
}

TEST(AlwaysOnSegments, DetectorSettingsFollowTheVoiceSettings) {
  VoiceDesktopConfig config;
  config.silence_timeout_ms = 250;
  config.max_capture_seconds = 30;
  const auto vad = qv_background::always_on::segment_vad_config(config);
  EXPECT_EQ(vad.min_speech_ms, 80u);
  EXPECT_EQ(vad.silence_timeout_ms, 250u);
  // Seconds become milliseconds: 30 * 1000 = 30000.
  EXPECT_EQ(vad.max_segment_ms, 30000u);
  EXPECT_FLOAT_EQ(vad.threshold, 0.01f);
  // The largest count cannot be multiplied by 1000 in 64 bits; a plain product would wrap to 2^64
  // - 1000. The limit must stay at the maximum instead.
  config.max_capture_seconds = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(qv_background::always_on::segment_vad_config(config).max_segment_ms,
            std::numeric_limits<std::uint64_t>::max());
}

// ---------------------------------------------------------------------------
// Saving the choice

class SaveChoice : public ::testing::Test {
 protected:
  // Both files lie in the temporary directory, which keeps the test off the real configuration.
  // Neither exists until a test writes it.
  config_core::paths::Paths paths() const {
    config_core::paths::Paths paths;
    paths.system = dir_.path() / "system.toml";
    paths.user = dir_.path() / "user.toml";
    return paths;
  }
  // A missing file reads as an empty string, because the stream fails to open and yields no
  // characters.
  std::string user_file() const {
    std::ifstream in(dir_.path() / "user.toml");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  qv_testkit::TempDir dir_{"qv-save-choice"};
};

// The file already has a comment and the table, so the key must be added to existing text without
// losing what stands around it.
TEST_F(SaveChoice, WritesTheKeyIntoTheUserFile) {
  std::ofstream(dir_.path() / "user.toml") << "# mine\n[background]\n";
  ASSERT_TRUE(qv_background::always_on::save_choice_in(true, paths()));
  EXPECT_TRUE(user_file().contains("always-on-voice = true")) << user_file();
  EXPECT_TRUE(user_file().starts_with("# mine")) << "the rest of the file is kept";
}

// The system file enforces the whole table, not the single key, so the refusal must name
// "background" as the pin and the full dotted key as what could not be saved.
TEST_F(SaveChoice, ASystemPinRefusesTheWrite) {
  std::ofstream(dir_.path() / "system.toml")
      << "enforced = [\"background\"]\n[background]\nalways-on-voice = false\n";
  const auto saved = qv_background::always_on::save_choice_in(true, paths());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().with_causes(), (config_core::provenance::PinnedWrite{
                                             .verb = "save",
                                             .key = "background.always-on-voice",
                                             .target = config_core::provenance::Scope::User,
                                             .pinned = "background",
                                             .pin_scope = config_core::provenance::Scope::System}
                                              .to_string()));
  // A refused save must not leave even an empty user file behind.
  EXPECT_FALSE(fs::exists(dir_.path() / "user.toml"));
}

TEST_F(SaveChoice, ABrokenUserFileIsTheError) {
  // The table header is never closed, so this is not valid TOML and the save must fail, naming the
  // file.
  std::ofstream(dir_.path() / "user.toml") << "[background\n";
  const auto saved = qv_background::always_on::save_choice_in(true, paths());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().with_causes().contains("user.toml")) << saved.error();
}

}  // namespace
}  // namespace qv_background_voice_tests
