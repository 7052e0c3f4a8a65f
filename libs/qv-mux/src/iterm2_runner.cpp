// How the iTerm2 backend runs AppleScript: the two time-outs, the wrapped
// script, the "osascript" run and its failure texts, and construction.

#include <limits>
#include <string>
#include <variant>

#include "iterm2_scripts.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/iterm2.hpp"
#include "qv_mux/timed_command.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::iterm2 {
namespace {

using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using utils::TimedCommandError;

// Names the log target on this file's spans and log calls; a different spelling in one place would
// split the backend's log in two.
constexpr std::string_view kTarget = "qv_mux::iterm2";
constexpr std::string_view kProgram = "osascript";
constexpr std::uint64_t kDefaultAppleScriptTimeoutSecs = 15;
// Added to the AppleScript deadline to form the default process deadline, 15 + 5 = 20 seconds. The
// gap lets the script's own time-out fire first, so osascript can still report it before the
// process is stopped.
constexpr std::uint64_t kProcessGraceSecs = 5;
constexpr std::uint64_t kProbeTimeoutSecs = 5;

// An override near the top of the 64-bit range stays at the maximum instead of wrapping to a tiny
// deadline: the maximum less 2, plus 5, would otherwise come out as 2.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The whole script, line breaks included, travels as the one argument after "-e", so no script
// file has to be written or removed.
qv_proc_contain::Command osascript(std::string script_text) {
  qv_proc_contain::Command command{std::string(kProgram)};
  command.arg("-e").arg(std::move(script_text));
  return command;
}

// Decoding comes first because the trimming looks for Unicode white space. The copy is made while
// the decoded temporary still exists; a returned view would dangle.
std::string trimmed_text(std::string_view bytes) {
  return std::string(qv_base::trim_unicode(qv_base::utf8_lossy(bytes)));
}

// A time-out keeps whatever both streams had delivered, often the only clue to where the script
// hung; other failures have just the runner's text. The seconds are only printed, so pass the same
// value the run was given.
MuxError run_failure(const TimedCommandError& error, std::uint64_t process_timeout_secs) {
  if (const auto* timed_out = std::get_if<TimedCommandError::TimedOut>(&error.reason)) {
    const std::string out = trimmed_text(timed_out->standard_output);
    const std::string err = trimmed_text(timed_out->standard_error);
    QV_ERROR(kTarget, "external command timed out", {"command", kProgram},
             {"timeout_seconds", static_cast<double>(process_timeout_secs)}, {"stdout", out},
             {"stderr", err});
    return MuxError::command_failed(std::string(kProgram) + " timed out after " +
                                    std::to_string(process_timeout_secs) + "s; stdout: " + out +
                                    "; stderr: " + err);
  }
  QV_ERROR(kTarget, "external command failed", {"command", kProgram}, {"error", error.to_string()});
  return MuxError::command_failed("Failed to run " + std::string(kProgram) + ": " +
                                  error.to_string());
}

}  // namespace

std::uint64_t env_timeout_secs(std::string_view name, std::uint64_t default_secs) {
  return utils::timeout_secs_from_env(name, default_secs);
}

// With 15 seconds the script runs inside "with timeout of 15 seconds". Only the script's first
// line gets the 16 spaces; a multi-line script must bring its own indentation. The text goes in as
// it stands, so it must be complete statements.
std::string wrapped_script(std::string_view script, std::uint64_t timeout_secs) {
  const std::string indent(12, ' ');
  return "\n" + indent + "with timeout of " + std::to_string(timeout_secs) + " seconds\n" +
         std::string(16, ' ') + std::string(script) + "\n" + indent + "end timeout\n" + indent;
}

ITerm2Multiplexer::ITerm2Multiplexer(qv_base::Clock& clock) : clock_(&clock) {}

// The object is built first because the availability check is a member function; when the check
// fails it is dropped and the caller gets only the error. This blocks for up to two osascript
// runs.
MuxResult<ITerm2Multiplexer> ITerm2Multiplexer::create(qv_base::Clock& clock) {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "new");
  QV_DEBUG(kTarget, "Creating new iTerm2 multiplexer");
  ITerm2Multiplexer mux(clock);
  if (!mux.is_available()) {
    QV_ERROR(kTarget, "iTerm2 is not available");
    return std::unexpected(MuxError::not_available("iTerm2"));
  }
  QV_INFO(kTarget, "iTerm2 multiplexer created successfully");
  return mux;
}

MuxResult<std::string> ITerm2Multiplexer::run_applescript(std::string_view script) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "run_applescript");
  return run_applescript_with_program(script);
}

// Both deadlines are looked up on each call, so a changed environment takes effect at the next
// script without a new object.
MuxResult<std::string> ITerm2Multiplexer::run_applescript_with_program(std::string_view script) {
  const std::uint64_t applescript_timeout =
      env_timeout_secs("QV_ITERM2_APPLESCRIPT_TIMEOUT_SECS", kDefaultAppleScriptTimeoutSecs);
  // The fallback follows the AppleScript deadline: raising that to 60 alone moves this one to 65,
  // keeping the process alive longer than the script.
  const std::uint64_t process_timeout = env_timeout_secs(
      "QV_ITERM2_PROCESS_TIMEOUT_SECS", saturating_add(applescript_timeout, kProcessGraceSecs));
  QV_DEBUG(kTarget, "Executing AppleScript command");
  auto output = utils::command_output_with_timeout(
      osascript(wrapped_script(script, applescript_timeout)), process_timeout);
  if (!output)
    return std::unexpected(run_failure(output.error(), process_timeout));
  // Here osascript did run and end, but the script failed, for instance by exceeding its own
  // time-out; the reason is on standard error.
  if (output->status != 0) {
    const std::string error = qv_base::utf8_lossy(output->standard_error);
    QV_ERROR(kTarget, "AppleScript execution failed: " + error);
    return std::unexpected(MuxError::command_failed("osascript failed: " + error));
  }
  QV_DEBUG(kTarget, "AppleScript command completed successfully");
  // Trimming drops the line feed osascript puts after a result, so a script returning "" yields an
  // empty string and still counts as success.
  return trimmed_text(output->standard_output);
}

bool ITerm2Multiplexer::is_available() const {
  // A bare run first: without a scriptable system there is no point asking
  // iTerm2, and the probe has a short deadline of its own.
  const auto probe = utils::command_output_with_timeout(osascript(std::string(scripts::kProbe)),
                                                        kProbeTimeoutSecs);
  if (!probe || probe->status != 0)
    return false;
  // Only success matters; the version text itself is not examined.
  return run_applescript(scripts::kVersion).has_value();
}

// The cause of a failure is dropped here, but the run has already logged it.
std::optional<std::string> ITerm2Multiplexer::version() const {
  auto text = run_applescript(scripts::kVersion);
  if (!text)
    return std::nullopt;
  return std::move(*text);
}

}  // namespace qv_mux::iterm2
