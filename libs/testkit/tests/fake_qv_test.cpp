/*
 * Checks that the fake qv program turns down bad input and accepts good input. The fixture writes
 * a tiny WAV file in a chosen format and builds a "task create" command that names it; the tests
 * run that command and compare exit status, output and the journal of calls. The accepting test
 * shows that the setup itself is sound, so a refusal comes from the one thing its test changed.
 */
#include "qv_testkit/fake_qv.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qv_base/exit_status_text.hpp"
#include "qv_proc_contain/bounded_output.hpp"
#include "qv_testkit/riff_files.hpp"

namespace qv_testkit {
namespace {

using namespace std::chrono_literals;
using qv_proc_contain::Command;
using qv_proc_contain::Stdio;

// The fake must refuse what the real tool is not promised, or the hand-off
// tests that lean on it would prove nothing.
class FakeQvRefusal : public ::testing::Test {
 protected:
  // Writes four 16-bit samples whatever the format, so only the header differs between files.
  // block_align is the size of one frame: 2 bytes for mono, 4 for stereo.
  void write_wav(std::uint32_t rate, std::uint16_t channels) {
    const Bytes file =
        riff_file({format_chunk({.channels = channels,
                                 .sample_rate = rate,
                                 .block_align = static_cast<std::uint16_t>(2 * channels)}),
                   {"data", le16({1, -300, 2, 3})}});
    std::ofstream(wav_, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  Command command() const {
    Command command(qv_.program().string());
    command.args({"task", "create", "--voice-prompt-file", wav_.string()});
    return command;
  }

  // Has to be declared before wav_, whose initialiser uses its path.
  TempDir dir_{"qv-fake-qv-test"};
  std::filesystem::path wav_ = dir_.path() / "prompt.wav";
  FakeQv qv_{{.transcript = "hello"}};
};

TEST_F(FakeQvRefusal, AStandardInputOtherThanTheNullDevice) {
  write_wav(16000, 1);
  Command piped = command();
  piped.set_stdout(Stdio::Piped).set_stderr(Stdio::Piped).set_stdin(Stdio::Piped);
  auto child = piped.spawn();
  ASSERT_TRUE(child);
  // Closing the write end leaves the child with an empty pipe, so it cannot hang on input, and the
  // refusal is about the kind of input, not its content.
  child->stdin_pipe().reset();
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(qv_base::exit_status_text(*status), "exit status: 2");
}

TEST_F(FakeQvRefusal, AFileThatIsNot16kHzMono16Bit) {
  write_wav(44100, 1);
  const auto output = qv_proc_contain::bounded_output::output_within(command(), 60s);
  ASSERT_TRUE(output);
  EXPECT_EQ(qv_base::exit_status_text(output->status), "exit status: 2");
  EXPECT_EQ(output->standard_error,
            "Error: " + wav_.string() + " is not a 16 kHz mono 16-bit WAV file\n");
  // A refused call is journaled too, but without a sample count.
  ASSERT_EQ(qv_.calls().size(), 1u);
  EXPECT_EQ(qv_.calls()[0].samples, std::nullopt);
}

TEST_F(FakeQvRefusal, AcceptsAGoodFileAndJournalsItsLengthAndPeak) {
  write_wav(16000, 1);
  Command leader = command();
  // "hell" is how the transcript "hello" begins, so the required leader is met and the whole
  // transcript is printed.
  leader.args({"--voice-required-leader", "hell", "--print-voice-prompt"});
  const auto output = qv_proc_contain::bounded_output::output_within(std::move(leader), 60s);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->status, 0);
  EXPECT_EQ(output->standard_output, "hello");
  EXPECT_EQ(qv_.calls().at(0).samples, 4u);
  // The peak is a magnitude: the loudest of 1, -300, 2 and 3 counts as 300.
  EXPECT_EQ(qv_.calls().at(0).peak, 300);
}

}  // namespace
}  // namespace qv_testkit
