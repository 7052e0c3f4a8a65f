/*
 * Hands saved recordings to the command-line tool and turns what becomes of it into a result or an
 * error chain. The run methods build their arguments with voice_prompt_file_args, start the tool
 * under a deadline with inherited output, and return however it exited. The transcribing method
 * captures the output instead, and accepts it only after a clean exit with nothing dropped.
 * Failures to start, wait or finish in time go through run_failure, which puts the command as
 * shown to the user in front of the cause.
 */
#include "qv_background/audio/command_runner.hpp"

#include <sys/wait.h>

#include "qv_base/duration_text.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_proc_contain/bounded_output.hpp"

namespace qv_background::audio {
namespace {

using qv_base::ErrorChain;
using qv_proc_contain::bounded_output::ProbeFailure;

constexpr std::string_view kPrintVoicePrompt = "--print-voice-prompt";

// "failed to run `<tool> task create --voice-prompt-file <wav><tail>`".
std::string failed_to_run(const std::string& qv_bin, const std::filesystem::path& wav,
                          std::string_view tail) {
  return "failed to run `" + qv_base::utf8_lossy(qv_bin) + " task create --voice-prompt-file " +
         qv_base::utf8_lossy(wav.native()) + std::string(tail) + "`";
}

// Spawn and wait failures carry an operating system error as their cause. A timeout has none, so
// its cause is worded here from the limit that was exceeded.
ErrorChain run_failure(std::string message, const ProbeFailure& failure) {
  switch (failure.kind) {
    case ProbeFailure::Kind::Spawn:
    case ProbeFailure::Kind::Wait:
      return ErrorChain::from_os(std::move(message), failure.os_error);
    case ProbeFailure::Kind::TimedOut:
      return ErrorChain::caused_by(std::move(message),
                                   "no exit within " + qv_base::seconds_text(failure.limit) +
                                       "s; the tool and its process group were killed");
  }
  // Reached only by a kind the switch does not name; the message then stands without a cause.
  return ErrorChain(std::move(message));
}

qv_proc_contain::Command tool_command(const std::string& qv_bin, std::vector<std::string> args) {
  qv_proc_contain::Command command(qv_bin);
  command.args(args);
  return command;
}

// The line a failed transcription is reported with: searching from the last
// line back, the first that begins with "Error" after leading blanks, else
// the last line; trimmed.
std::string reported_error_line(std::string_view standard_error) {
  // The lines are views into this string, so it has to stay alive until the chosen one is copied
  // out.
  const std::string text = qv_base::utf8_lossy(standard_error);
  const std::vector<std::string_view> lines = qv_base::split_lines(text);
  // For "Error: a", "Error: b", "done" the result is "Error: b": the last error wins over both the
  // earlier one and the closing line.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (qv_base::trim_unicode(*line).starts_with("Error"))
      return std::string(qv_base::trim_unicode(*line));
  }
  // Empty standard error has no last line to fall back on and gives an empty string.
  return lines.empty() ? std::string() : std::string(qv_base::trim_unicode(lines.back()));
}

}  // namespace

// The exit code means something only if the process exited by itself, so WIFEXITED is tested
// first. A tool ended by a signal is not a success.
bool ToolExit::success() const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string ToolExit::text() const {
  return qv_base::exit_status_text(wait_status);
}

// Gives four arguments, or six with a leader phrase. The path and the phrase are separate list
// elements, so blanks or quotes in them need no escaping.
std::vector<std::string> voice_prompt_file_args(const std::filesystem::path& wav,
                                                std::optional<std::string_view> leader_phrase) {
  std::vector<std::string> args = {"task", "create", "--voice-prompt-file", wav.native()};
  if (leader_phrase) {
    args.emplace_back("--voice-required-leader");
    args.emplace_back(*leader_phrase);
  }
  return args;
}

HandOffResult<ToolExit> QvCliAudioCommandRunner::run_with_inherited_output(
    std::vector<std::string> args, const std::string& shown_command) const {
  const auto status = qv_proc_contain::bounded_output::status_within(
      tool_command(qv_bin_, std::move(args)), deadline_);
  // An error here means the tool could not be run to its end. A nonzero exit is returned as a
  // ToolExit for the caller to judge.
  if (!status)
    return std::unexpected(run_failure(shown_command, status.error()));
  return ToolExit{*status};
}

HandOffResult<ToolExit> QvCliAudioCommandRunner::run_voice_prompt_file(
    const std::filesystem::path& wav) const {
  return run_with_inherited_output(voice_prompt_file_args(wav, std::nullopt),
                                   failed_to_run(qv_bin_, wav, ""));
}

HandOffResult<ToolExit> QvCliAudioCommandRunner::run_voice_prompt_file_with_required_leader(
    const std::filesystem::path& wav, std::string_view leader_phrase) const {
  return run_with_inherited_output(
      voice_prompt_file_args(wav, leader_phrase),
      failed_to_run(qv_bin_, wav, " --voice-required-leader " + qv_base::quoted(leader_phrase)));
}

HandOffResult<std::string> QvCliAudioCommandRunner::transcribe_voice_prompt_file(
    const std::filesystem::path& wav) const {
  std::vector<std::string> args = voice_prompt_file_args(wav, std::nullopt);
  args.emplace_back(kPrintVoicePrompt);
  const auto output = qv_proc_contain::bounded_output::output_within(
      tool_command(qv_bin_, std::move(args)), deadline_);
  if (!output) {
    return std::unexpected(run_failure(
        failed_to_run(qv_bin_, wav, " " + std::string(kPrintVoicePrompt)), output.error()));
  }
  const ToolExit exit{output->status};
  // Unlike the run methods, this one treats a nonzero exit as an error, since there is no
  // transcript to return.
  if (!exit.success()) {
    return std::unexpected(ErrorChain("transcription failed (" + exit.text() +
                                      "): " + reported_error_line(output->standard_error)));
  }
  // Only the head and tail of a flood are kept; spliced together they would
  // pass for a transcript the speaker never gave.
  if (output->standard_output_dropped > 0) {
    return std::unexpected(ErrorChain(
        "transcription failed: the transcript is longer than " +
        std::to_string(qv_proc_contain::bounded_output::kKeptBytesPerStream) + " bytes"));
  }
  // The trimmed view points into the temporary made by utf8_lossy, so it is copied into a string
  // within the same expression. The result may be empty, which run_hold_to_talk_capture treats as
  // no speech.
  return std::string(qv_base::trim_unicode(qv_base::utf8_lossy(output->standard_output)));
}

}  // namespace qv_background::audio
