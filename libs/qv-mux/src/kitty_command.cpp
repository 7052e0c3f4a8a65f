// How the kitty backend runs "kitty @": the time-out, the socket address
// and the failure texts.

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kitty_internal.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/kitty.hpp"
#include "qv_mux/timed_command.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::kitty {
namespace {

using internal::kBackendId;
using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using utils::TimedCommandError;

constexpr std::uint64_t kDefaultTimeoutSecs = 10;

// What kitty's standard error says went wrong, tested in this order.
struct Refusal {
  std::array<std::string_view, 2> phrases;  // any of them; empty ones never match
  std::string_view log;
  std::string_view message;
  bool append_error;  // whether kitty's own words follow the message
};

constexpr std::array<Refusal, 2> kRefusals{{
    {{"Remote control is disabled", ""},
     "kitty remote control is disabled",
     "Remote control is disabled. Add 'allow_remote_control yes' to ~/.config/kitty/kitty.conf",
     false},
    {{"Could not connect", "no socket"},
     "Could not connect to kitty socket",
     "Could not connect to kitty socket. Ensure kitty is running with 'listen_on "
     "unix:/tmp/kitty-qv.sock' in kitty.conf. Error: ",
     true},
}};

// The first entry with a matching phrase wins, so text holding both "Remote control is disabled"
// and "no socket" is reported as disabled remote control. Matching is case-sensitive and depends
// on kitty's wording; text that fits no entry is passed on whole under a general message.
MuxError refusal_error(std::string_view standard_error) {
  for (const Refusal& refusal : kRefusals) {
    const bool matches = std::ranges::any_of(refusal.phrases, [&](std::string_view phrase) {
      // Every string contains the empty string, so without this test the unused slot in the first
      // entry would claim every failure.
      return !phrase.empty() && standard_error.contains(phrase);
    });
    if (matches) {
      QV_ERROR(kTarget, std::string(refusal.log));
      return MuxError::command_failed(std::string(refusal.message) +
                                      (refusal.append_error ? std::string(standard_error) : ""));
    }
  }
  QV_ERROR(kTarget, "kitty @ command failed");
  return MuxError::command_failed("kitty @ command failed: " + std::string(standard_error));
}

// A missing program is sorted out first and becomes "not available", which callers can tell apart
// from a command that ran badly. A time-out reports the partial output of both streams, and any
// other reason its own text. The seconds are only printed here, so they must be those the run
// used.
MuxError runner_error(const TimedCommandError& error, std::uint64_t timeout_secs) {
  if (error.io_kind() == qv_base::IoErrorKind::NotFound) {
    QV_ERROR(kTarget, "kitty command not found");
    return MuxError::not_available(kBackendId);
  }
  if (const auto* timed_out = std::get_if<TimedCommandError::TimedOut>(&error.reason)) {
    QV_ERROR(kTarget, "kitty @ command timed out");
    const auto trimmed = [](std::string_view bytes) {
      return std::string(qv_base::trim_unicode(qv_base::utf8_lossy(bytes)));
    };
    return MuxError::command_failed("kitty @ command timed out after " +
                                    std::to_string(timeout_secs) +
                                    "s; stdout: " + trimmed(timed_out->standard_output) +
                                    "; stderr: " + trimmed(timed_out->standard_error));
  }
  QV_ERROR(kTarget, "Failed to execute kitty command");
  return MuxError::command_failed("Failed to execute kitty command: " + error.to_string());
}

// The arguments as the log shows them: environment values, the command a
// new window runs and the text typed into one are left out, since they
// routinely carry credentials.
std::string logged_arguments(std::span<const std::string> arguments) {
  std::vector<std::string> shown;
  // Only a leading "send-text" counts, and then its last argument is the typed text; earlier ones,
  // such as a match option, stay readable.
  const bool typing = !arguments.empty() && arguments.front() == "send-text";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // What an argument means depends on the one before it; the first has none, and the empty view
    // keeps the index from going below zero.
    const std::string_view before = i == 0 ? "" : std::string_view(arguments[i - 1]);
    const std::string& argument = arguments[i];
    if (before == "--env") {
      // Cutting at the first "=" keeps just the name: "A=b=c" is shown as "A=<value elided>". An
      // argument with no "=" is kept whole before the suffix.
      shown.push_back(argument.substr(0, argument.find('=')) + "=<value elided>");
    } else if (before == "-c" || (typing && i + 1 == arguments.size())) {
      shown.push_back(qv_mux_core::elided_command_form(argument));
    } else {
      shown.push_back(argument);
    }
  }
  return qv_base::quoted_list(shown);
}

}  // namespace

// Looked up again for each command run, so a change in the environment applies to the next one.
std::uint64_t kitty_command_timeout() {
  return utils::timeout_secs_from_env("QV_KITTY_COMMAND_TIMEOUT_SECS", kDefaultTimeoutSecs);
}

KittyMultiplexer::KittyMultiplexer(std::optional<std::string> socket_path, qv_base::Clock& clock)
    : socket_path_(std::move(socket_path)), clock_(&clock) {}

MuxResult<KittyMultiplexer> KittyMultiplexer::create(qv_base::Clock& clock) {
  std::optional<std::string> socket_path;
  // Without an address the member stays empty, and commands are later built without "--to",
  // leaving kitty to find its own socket.
  if (const auto value = utils::present_env("KITTY_LISTEN_ON"))
    socket_path = std::string(*value);
  // Creation stops here with the report if kitty does not run, or if a needed setting is absent or
  // kitty.conf cannot be read.
  QV_TRY(check_configuration());
  return KittyMultiplexer(std::move(socket_path), clock);
}

// The deadline is the caller's choice here; run_kitty_command supplies the configured one.
MuxResult<std::string> KittyMultiplexer::run_kitty_program_command(
    std::span<const std::string> arguments, std::uint64_t timeout_secs) const {
  QV_DEBUG(kTarget, "Executing kitty @ command");
  qv_proc_contain::Command command = internal::kitty_program({"@"});
  if (socket_path_) {
    command.arg("--to");
    // "--to" belongs to "kitty @" itself, so it must come before the subcommand in the arguments.
    // A bare path gets the scheme added: "/tmp/k" becomes "unix:/tmp/k", while "unix:/tmp/k" is
    // left alone.
    command.arg(socket_path_->starts_with("unix:") ? *socket_path_ : "unix:" + *socket_path_);
  }
  for (const std::string& argument : arguments)
    command.arg(argument);

  auto output = utils::command_output_with_timeout(std::move(command), timeout_secs);
  // No result means kitty could not be started or did not finish; a non-zero status below means it
  // ran and refused, with the reason on standard error.
  if (!output)
    return std::unexpected(runner_error(output.error(), timeout_secs));
  if (output->status != 0)
    return std::unexpected(refusal_error(qv_base::utf8_lossy(output->standard_error)));
  QV_DEBUG(kTarget, "kitty @ command executed successfully");
  // The output is decoded but not trimmed, so a final line feed reaches the caller.
  return qv_base::utf8_lossy(output->standard_output);
}

MuxResult<std::string> KittyMultiplexer::run_kitty_command(
    std::span<const std::string> arguments) const {
  // The span records the filtered arguments while the command gets the originals. A new option
  // that carries a secret must also be handled in logged_arguments, or its value will appear in
  // the log.
  QV_SPAN(span, qv_trace::Level::info, kTarget, "run_kitty_command", {"component", "qv_mux"},
          {"operation", "run_kitty_command"},
          {"socket_path", socket_path_ ? qv_base::quoted(*socket_path_) : "None"},
          {"args", logged_arguments(arguments)});
  return run_kitty_program_command(arguments, kitty_command_timeout());
}

}  // namespace qv_mux::kitty
