#pragma once
// The hand-off of recordings to the `qv` command-line tool, which transcribes
// dictation and creates tasks from always-on speech; voice input never
// interprets speech itself.
//
//   QvCliAudioCommandRunner runner("qv");
//   auto text = runner.transcribe_voice_prompt_file("/tmp/a.wav");
//   // runs: qv task create --voice-prompt-file /tmp/a.wav --print-voice-prompt
//
// The tool runs with its standard input on the null device, in this process's
// environment and working directory, in a process group of its own. A tool
// that has not finished by the deadline (300 s) is killed with its whole
// process group and reaped, and the call fails, so a hung tool cannot stall
// voice input for good.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"

namespace qv_background::audio {

// The longest a hand-off may take before the tool is killed.
inline constexpr std::chrono::seconds kQvToolDeadline{300};

// How the tool ended: its raw wait status.
struct ToolExit {
  int wait_status = 0;

  [[nodiscard]] bool success() const;
  // "exit status: 3", "signal: 9 (SIGKILL)", ...
  [[nodiscard]] std::string text() const;

  friend bool operator==(const ToolExit&, const ToolExit&) = default;
};

template <class T>
using HandOffResult = std::expected<T, qv_base::ErrorChain>;

// Shared by every voice worker, usable from any thread.
class AudioCommandRunner {
 public:
  virtual ~AudioCommandRunner() = default;

  // Runs the tool on the file with this process's output streams, and
  // returns how it ended without judging it.
  [[nodiscard]] virtual HandOffResult<ToolExit> run_voice_prompt_file(
      const std::filesystem::path& wav) const = 0;
  // The tool's standard output, trimmed, when it succeeds; otherwise fails
  // with "transcription failed (<how it ended>): <line>", the line being the
  // last line of its standard error that begins with "Error" after leading
  // blanks, or else its last line.
  [[nodiscard]] virtual HandOffResult<std::string> transcribe_voice_prompt_file(
      const std::filesystem::path& wav) const = 0;
  // Like run_voice_prompt_file, asking the tool to create a task only when the
  // speech carries `leader_phrase`; status 0 means it did.
  [[nodiscard]] virtual HandOffResult<ToolExit> run_voice_prompt_file_with_required_leader(
      const std::filesystem::path& wav, std::string_view leader_phrase) const = 0;
};

// "task", "create", "--voice-prompt-file", the path's bytes unchanged, then
// "--voice-required-leader" and the phrase when one is given.
[[nodiscard]] std::vector<std::string> voice_prompt_file_args(
    const std::filesystem::path& wav, std::optional<std::string_view> leader_phrase);

// The runner over the `qv` tool. A run that cannot start, or is killed at the
// deadline, fails with "failed to run `<the command line>`" caused by the
// operating system's error or the time-out.
class QvCliAudioCommandRunner final : public AudioCommandRunner {
 public:
  // `qv_bin` is a path, or a name looked up on PATH.
  explicit QvCliAudioCommandRunner(std::string qv_bin,
                                   std::chrono::nanoseconds deadline = kQvToolDeadline)
      : qv_bin_(std::move(qv_bin)), deadline_(deadline) {}

  [[nodiscard]] HandOffResult<ToolExit> run_voice_prompt_file(
      const std::filesystem::path& wav) const override;
  [[nodiscard]] HandOffResult<std::string> transcribe_voice_prompt_file(
      const std::filesystem::path& wav) const override;
  [[nodiscard]] HandOffResult<ToolExit> run_voice_prompt_file_with_required_leader(
      const std::filesystem::path& wav, std::string_view leader_phrase) const override;

 private:
  [[nodiscard]] HandOffResult<ToolExit> run_with_inherited_output(
      std::vector<std::string> args, const std::string& shown_command) const;

  std::string qv_bin_;
  std::chrono::nanoseconds deadline_;
};

}  // namespace qv_background::audio
