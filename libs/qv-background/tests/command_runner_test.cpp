/*
 * Exercises QvCliAudioCommandRunner by letting it start real child processes: a scripted fake
 * tool, a path with nothing at it, and a small shell script. The fixture writes a tiny WAV file;
 * its tests set up the tool, call one of the runner's three methods and compare the value or error
 * text that comes back, some also checking the arguments the tool recorded. Transcription turns a
 * failing exit into an error, while the two run methods hand the status back as a value. After
 * every fixture test no child process may remain.
 */
#include "qv_background/audio/command_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "qv_testkit/case_name.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_voice/recorder/audio_recorder.hpp"

namespace qv_background::audio {
namespace {

using namespace std::chrono_literals;
using qv_testkit::FakeQv;
using qv_testkit::FakeQvAnswer;

class CommandRunner : public ::testing::Test {
 protected:
  // The members below are initialised before this body, so the directory and path already exist.
  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before a tool reads it.
  CommandRunner() {
    const std::vector<float> samples = {0.0f, 0.5f, -0.25f, 0.0f};
    const auto bytes = *qv_voice::recorder::AudioRecorder::encode_wav(samples, 16000);
    std::ofstream(wav_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // This runs after the test body's locals are gone, so a child still listed here was not reaped
  // by the runner.
  void TearDown() override {
    EXPECT_TRUE(qv_testkit::children_of_this_process().empty()) << "a run left a child behind";
  }

  // Puts the arguments common to every run in front of the ones a test expects, so that tests
  // spell out just the difference.
  std::vector<std::string> arguments(std::vector<std::string> tail) const {
    std::vector<std::string> all = {"task", "create", "--voice-prompt-file", wav_.string()};
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  }

  // Must stay above wav_, whose initialiser uses it: members are initialised in declaration order.
  qv_testkit::TempDir dir_{"qv-runner"};
  std::filesystem::path wav_ = dir_.path() / "dictation-1-2.wav";
};

TEST_F(CommandRunner, TranscriptionPassesTheFileAndReturnsTheTrimmedTranscript) {
  const FakeQv qv({{.transcript = "  open the launcher \n"}});
  const QvCliAudioCommandRunner runner(qv.program().string());

  const auto transcript = runner.transcribe_voice_prompt_file(wav_);
  ASSERT_TRUE(transcript) << transcript.error().with_causes();
  EXPECT_EQ(*transcript, "open the launcher");

  // The fake refuses any standard input but the null device, so getting here
  // shows the runner gave it that.
  const auto calls = qv.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, arguments({"--print-voice-prompt"}));
  EXPECT_EQ(calls[0].samples, 4u);
  // The loudest sample is 0.5, and 0.5 * 32767 = 16383.5 loses its fraction as a 16-bit integer.
  EXPECT_EQ(calls[0].peak, 16383);
}

struct FailedTranscriptionCase {
  std::string label;
  FakeQvAnswer answer;
  std::string message;
};
void PrintTo(const FailedTranscriptionCase& c, std::ostream* out) {
  *out << c.label;
}

class FailedTranscription : public CommandRunner,
                            public ::testing::WithParamInterface<FailedTranscriptionCase> {};

TEST_P(FailedTranscription, ReportsTheStatusAndTheErrorLine) {
  const FakeQv qv({GetParam().answer});
  const auto transcript =
      QvCliAudioCommandRunner(qv.program().string()).transcribe_voice_prompt_file(wav_);
  ASSERT_FALSE(transcript);
  EXPECT_EQ(transcript.error().chain(), std::vector<std::string>{GetParam().message});
}

// The chosen line is the last one that starts with "Error:" after trimming, even when other text
// follows: in the first case "bye" comes later but "Error: model missing" wins, without its indent
// or its "\r". With no such line the last line is used, and with no error output the text ends
// after the colon. A signal is a failure even when part of a transcript was printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedTranscription,
    ::testing::Values(
        FailedTranscriptionCase{
            "the_line_beginning_with_error",
            {.status = 1, .standard_error = "loading model\n  Error: model missing \r\nbye\n"},
            "transcription failed (exit status: 1): Error: model missing"},
        FailedTranscriptionCase{
            "the_last_of_two_error_lines",
            {.status = 1, .standard_error = "Error: first\nError: second\ntrailer"},
            "transcription failed (exit status: 1): Error: second"},
        FailedTranscriptionCase{"the_last_line_without_an_error_line",
                                {.status = 4, .standard_error = "a\n  last line \r\n"},
                                "transcription failed (exit status: 4): last line"},
        FailedTranscriptionCase{
            "empty_standard_error", {.status = 1}, "transcription failed (exit status: 1): "},
        FailedTranscriptionCase{"killed_by_a_signal",
                                {.transcript = "half", .signal = 9},
                                "transcription failed (signal: 9 (SIGKILL)): "}),
    qv_testkit::NameFromLabel{});

TEST_F(CommandRunner, AMissingToolIsNamedWithTheFileAndANotFoundCause) {
  // Nothing is created at this path, so starting it fails with the system's "not found" error.
  const auto qv = dir_.path() / "qv";
  const QvCliAudioCommandRunner runner(qv.string());

  const auto transcript = runner.transcribe_voice_prompt_file(wav_);
  ASSERT_FALSE(transcript);
  EXPECT_EQ(transcript.error().chain(),
            (std::vector<std::string>{"failed to run `" + qv.string() +
                                          " task create --voice-prompt-file " + wav_.string() +
                                          " --print-voice-prompt`",
                                      "No such file or directory (os error 2)"}));

  // The message shows the command as one could type it: an argument with spaces or quotes is
  // quoted and its inner quotes escaped, while the plain ones stay bare.
  const auto leader = runner.run_voice_prompt_file_with_required_leader(wav_, "Belmor, \"now\"");
  ASSERT_FALSE(leader);
  EXPECT_EQ(leader.error().text(), "failed to run `" + qv.string() +
                                       " task create --voice-prompt-file " + wav_.string() +
                                       R"( --voice-required-leader "Belmor, \"now\""`)");
}

TEST_F(CommandRunner, TheLeaderRunReturnsTheToolsStatusWithoutJudgingIt) {
  // Status 3 would make a transcription fail; here the result still holds a value, because only a
  // tool that could not be run to its end is an error.
  const FakeQv refusing({{.transcript = "Belmor, please open it", .status = 3}});
  const auto refused = QvCliAudioCommandRunner(refusing.program().string())
                           .run_voice_prompt_file_with_required_leader(wav_, "Belmor, please");
  ASSERT_TRUE(refused) << refused.error().with_causes();
  EXPECT_EQ(refused->text(), "exit status: 3");
  // The leader reaches the tool as one argument, space and comma included, without the quotes that
  // error messages add.
  EXPECT_EQ(refusing.calls().at(0).arguments,
            arguments({"--voice-required-leader", "Belmor, please"}));

  const FakeQv accepting({{.transcript = "Belmor, please open it"}});
  const auto accepted = QvCliAudioCommandRunner(accepting.program().string())
                            .run_voice_prompt_file_with_required_leader(wav_, "Belmor, please");
  ASSERT_TRUE(accepted) << accepted.error().with_causes();
  EXPECT_TRUE(accepted->success());
}

TEST_F(CommandRunner, APlainRunReturnsTheStatus) {
  const FakeQv qv({{.status = 5}});
  const auto status = QvCliAudioCommandRunner(qv.program().string()).run_voice_prompt_file(wav_);
  ASSERT_TRUE(status) << status.error().with_causes();
  // ToolExit holds the status in the form wait() gives it, with the exit code in the second byte:
  // code 5 is 5 << 8 = 1280.
  EXPECT_EQ(*status, ToolExit{5 << 8});
  EXPECT_EQ(qv.calls().at(0).arguments, arguments({}));
}

// A hung tool would stall dictation and every voice command queued behind it:
// the deadline kills it, with its process group, and reaps it.
TEST_F(CommandRunner, AHungToolIsKilledAtTheDeadline) {
  // The tool would sleep for 60 s against a deadline of 200 ms, so a normal exit cannot be
  // mistaken for the kill.
  const FakeQv qv({{.delay_ms = 60'000}});
  const QvCliAudioCommandRunner runner(qv.program().string(), 200ms);

  const auto started = std::chrono::steady_clock::now();
  const auto status = runner.run_voice_prompt_file(wav_);
  const auto transcript = runner.transcribe_voice_prompt_file(wav_);
  // Two deadlines take about 0.4 s. The limit of 20 s leaves room for a slow machine yet stays
  // well below even one full 60 s delay.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().with_causes(),
            "failed to run `" + qv.program().string() + " task create --voice-prompt-file " +
                wav_.string() +
                "`: no exit within 0.2s; the tool and its process group were killed");
  ASSERT_FALSE(transcript);
  EXPECT_EQ(transcript.error().chain().at(1),
            "no exit within 0.2s; the tool and its process group were killed");
}

TEST_F(CommandRunner, ATranscriptTooLongToKeepWholeIsRefused) {
  const auto tool = dir_.path() / "flooding-qv";
  // The script prints 2,000,000 letters without a newline, well above the limit of 1,048,576
  // bytes. The doubled backslash reaches tr as \0.
  std::ofstream(tool) << "#!/bin/sh\nhead -c 2000000 /dev/zero | tr '\\0' a\n";
  // A new file has no execute permission, and without it the runner could not start the script.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);

  const auto transcript = QvCliAudioCommandRunner(tool.string()).transcribe_voice_prompt_file(wav_);
  ASSERT_FALSE(transcript);
  EXPECT_EQ(transcript.error().text(),
            "transcription failed: the transcript is longer than 1048576 bytes");
}

// The byte 0xff cannot occur in valid UTF-8, so any conversion of the path's text would change it.
// Without a leader no further option is added.
TEST(VoicePromptFileArgs, KeepThePathsBytes) {
  EXPECT_EQ(voice_prompt_file_args("/tmp/a\xff.wav", std::nullopt),
            (std::vector<std::string>{"task", "create", "--voice-prompt-file", "/tmp/a\xff.wav"}));
}

}  // namespace
}  // namespace qv_background::audio
