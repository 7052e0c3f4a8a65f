#pragma once
// A fake `qv` command-line tool for tests of the voice hand-off (the program
// qv_fake_qv; its rules are in fake-qv/fake_qv_main.cpp). Each FakeQv is a
// private directory holding an executable named "qv" that runs the fake with
// this object's script and journal, so tests never touch the environment.
//
//   qv_testkit::FakeQv qv({{.transcript = "open the launcher\n"}});
//   QvCliAudioCommandRunner runner(qv.program().string());
//   ... run the code under test ...
//   EXPECT_EQ(qv.calls().at(0).samples, 16000u);
//
// Started with the daemon's command line ("--log-file L daemon serve
// --daemon-child"), it journals the call and becomes the fake unified daemon
// (libs/qv-server/fake-daemon/daemon_child.hpp), so a client that starts the
// daemon through QV_BACKGROUND_QV_BIN gets one.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {

// How the fake answers a recording of at most `up_to_samples` samples (of any
// length when absent); the first matching answer of the list wins, and none
// matching answers with an empty transcript and status 0.
struct FakeQvAnswer {
  std::optional<std::uint64_t> up_to_samples = std::nullopt;
  std::string transcript = {};  // printed for --print-voice-prompt
  int status = 0;
  std::string standard_error = {};
  std::uint64_t delay_ms = 0;  // before it answers
  int signal = 0;              // when non-zero it kills itself with this signal
};

// One journaled call.
struct FakeQvCall {
  std::vector<std::string> arguments;    // without argv[0]
  std::optional<std::uint64_t> samples;  // of a readable 16 kHz mono 16-bit file
  std::optional<int> peak;               // the largest sample magnitude
  std::int64_t unix_ms = 0;              // when it was called
};

class FakeQv {
 public:
  explicit FakeQv(std::initializer_list<FakeQvAnswer> answers = {});

  // The executable to run as `qv`; its directory holds nothing else.
  [[nodiscard]] const std::filesystem::path& program() const noexcept { return program_; }
  // The calls so far, oldest first.
  [[nodiscard]] std::vector<FakeQvCall> calls() const;

 private:
  TempDir dir_{"qv-fake-qv"};
  std::filesystem::path program_;
};

}  // namespace qv_testkit
