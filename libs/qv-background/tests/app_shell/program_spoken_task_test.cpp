// A task spoken into the running qv-background program, end to end: under a
// private Xvfb the hold-to-talk shortcut is held while a phrase spoken by
// espeak-ng replays as the microphone; on release the fake `qv` transcribes
// the recording into the launcher's prompt, and Return opens the task's
// agent pane in the test's own tmux server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/launcher_hotkeys.hpp"
#include "app_shell/program_session_fixture.hpp"
#include "qv_platform/wav_reader.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/sound_tools.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::testing {
namespace {

namespace fs = std::filesystem;

// What the fake hears in the phrase: 22 scalar values in 23 bytes, so a
// count of bytes would show.
constexpr std::string_view kTranscript = "open the café launcher";
constexpr std::string_view kTranscriptLine = "qv-background audio: transcript chars=22\n";

// The program's microphone: one default device replaying the phrase at 16 kHz
// four times faster than it was spoken, with the played journal telling the
// test when the whole phrase is in the recording.
class ReplayedMicrophone {
 public:
  ReplayedMicrophone(const ProgramHome& home, qv_testkit::SpokenPhrase& phrase)
      : dir_(home.dir.path() / "microphone") {
    fs::create_directories(dir_);
    const std::vector<std::uint8_t> wav =
        phrase.shaped("phrase-16k.wav", {"-r", "16000", "-b", "16"}, {});
    qv_testkit::write_bytes(dir_ / "phrase.wav", wav);
    const auto header = qv_platform::wav::read_header(wav);
    if (header)
      phrase_samples_ = header->data_length / header->bytes_per_sample;
    std::ofstream(dir_ / "replay.json") << R"({"speed": 4, "played_journal": "played.log",
      "devices": [{"uid": "mic", "name": "Replayed phrase", "default": true, "channels": 1,
                   "sample_rate": 16000, "sample_format": "i16", "files": ["phrase.wav"]}]})";
  }

  [[nodiscard]] std::string environment() const {
    return "QV_AUDIO_REPLAY=" + (dir_ / "replay.json").string();
  }
  [[nodiscard]] std::uint64_t phrase_samples() const { return phrase_samples_; }
  // Whether the device has delivered the whole phrase to the program.
  [[nodiscard]] bool phrase_played() const { return !read_text_file(dir_ / "played.log").empty(); }

 private:
  fs::path dir_;
  std::uint64_t phrase_samples_ = 0;
};

// The calls that asked the fake `qv` for a transcript.
std::vector<qv_testkit::FakeQvCall> transcriptions(const qv_testkit::FakeQv& qv) {
  std::vector<qv_testkit::FakeQvCall> asked;
  for (qv_testkit::FakeQvCall& call : qv.calls()) {
    if (std::ranges::find(call.arguments, "--print-voice-prompt") != call.arguments.end())
      asked.push_back(std::move(call));
  }
  return asked;
}

// Whether the status item's icon has gone busy and come back to idle (only
// the idle icon is a template). Voice input reports idle after the
// transcript, and the tray applies that on the UI loop after the task that
// puts the transcript into the prompt: once this holds, the prompt holds it.
bool status_icon_back_to_idle(const ProgramHome& home) {
  bool busy = false;
  for (const qv_json::Value& change : status_item_changes(home)) {
    const qv_json::Value* is_template = change.find("template");
    if (is_template == nullptr || !is_template->is_bool())
      continue;
    if (!is_template->as_bool())
      busy = true;
    else if (busy)
      return true;
  }
  return false;
}

class QvBackgroundProgramSpokenTask : public qv_testkit::SpokenPhraseSuite {};

TEST_F(QvBackgroundProgramSpokenTask, AHeldShortcutAPhraseAndReturnOpenTheAgentsPane) {
  if (!qv_testkit::find_program("tmux"))
    GTEST_SKIP() << "needs tmux on PATH";
  auto server = qv_testkit::XvfbServer::start();
  if (!server)
    GTEST_SKIP() << "no private X server: " << server.error();
  const std::string& display = (*server)->display();
  const ProgramHome home{{.transcript = std::string(kTranscript) + "\n"}};
  const ProgramSessions sessions(home);
  const ReplayedMicrophone microphone(home, *phrase_);
  ASSERT_GT(microphone.phrase_samples(), 16000u / 2) << "espeak-ng spoke less than half a second";
  ProgramRun run = sessions.start(home, display, "spoken", {}, {microphone.environment()});
  ASSERT_TRUE(started_resident(home, run)) << run.errors();
  auto launcher = LauncherWindowView::find(display, run);
  ASSERT_TRUE(launcher) << launcher.error() << "\n" << run.errors();
  auto typer = qv_testkit::XTestTyper::connect(display, {});
  ASSERT_TRUE(typer) << typer.error();

  (*typer)->hold_key("space", kHoldToTalkKeys);
  ASSERT_TRUE(qv_testkit::eventually([&] { return microphone.phrase_played(); }, kProgramHangGuard))
      << "the microphone never played the phrase\n"
      << run.errors();
  (*typer)->release_key("space", kHoldToTalkKeys);
  ASSERT_TRUE(
      qv_testkit::eventually([&] { return status_icon_back_to_idle(home); }, kProgramHangGuard))
      << run.errors();
  ASSERT_TRUE(launcher->takes_keyboard()) << "dictation brings the launcher forward\n"
                                          << run.errors();

  // The whole phrase went to `qv`, and only the transcript's length to the log.
  const std::string errors = run.errors();
  EXPECT_NE(errors.find(kTranscriptLine), std::string::npos) << errors;
  EXPECT_EQ(errors.find("café"), std::string::npos) << "the transcript reached the log:\n"
                                                    << errors;
  const std::vector<qv_testkit::FakeQvCall> asked = transcriptions(home.qv);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].arguments.size(), 5u);
  EXPECT_EQ(asked[0].arguments[2], "--voice-prompt-file");
  EXPECT_GE(asked[0].samples.value_or(0), microphone.phrase_samples())
      << "the recording lost part of the phrase";
  EXPECT_GT(asked[0].peak.value_or(0), 1000) << "the recording is nearly silent";

  (*typer)->press_key("Return");
  EXPECT_EQ(opened_task_pane(sessions, run).description, kTranscript)
      << "the prompt was the transcript";
  EXPECT_TRUE(launcher->hides());
  EXPECT_TRUE(run.running()) << "the launcher stays resident after a task";
}

}  // namespace
}  // namespace qv_background::testing
