/*
 * Builds screen command lines, runs them under a time limit and turns failures into MuxError
 * values. A step and its target become an argument list, the list becomes a Command carrying the
 * socket directory, and that is run and handed back. The unchecked path returns the output
 * whatever the exit status, for callers that judge it themselves; the checked path is built on it
 * and makes a nonzero status an error holding both streams. The time limit is looked up for each
 * command.
 */
#include "qv_mux/screen_command.hpp"

#include <algorithm>
#include <cassert>
#include <utility>
#include <variant>

#include "qv_base/exit_status_text.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/command_text.hpp"
#include "qv_mux/environment.hpp"
#include "qv_trace/trace.hpp"
#include "screen_steps.hpp"

namespace qv_mux::screen {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using utils::CommandOutput;
using utils::TimedCommandError;

constexpr std::uint64_t kDefaultTimeoutSecs = 10;

std::string trimmed_text(std::string_view bytes) {
  return std::string(qv_base::trim_unicode(qv_base::utf8_lossy(bytes)));
}

std::string streams_text(std::string_view standard_output, std::string_view standard_error) {
  return "stdout: " + trimmed_text(standard_output) + "; stderr: " + trimmed_text(standard_error);
}

}  // namespace

std::uint64_t screen_command_timeout() {
  return utils::timeout_secs_from_env("QV_SCREEN_COMMAND_TIMEOUT_SECS", kDefaultTimeoutSecs);
}

// SCREEN_TEST_DIR wins over SCREENDIR. With neither present the result is empty and screen_command
// sets no directory of its own.
std::optional<std::string> resolve_screen_dir() {
  if (const auto dir = utils::present_env("SCREEN_TEST_DIR"))
    return std::string(*dir);
  if (const auto dir = utils::present_env("SCREENDIR"))
    return std::string(*dir);
  return std::nullopt;
}

// Puts a backslash before each backslash, dollar sign and caret, which screen's command parser
// would otherwise take as an escape, a variable or control-character notation: `a$b^c` becomes
// `a\$b\^c`. Other characters, quotes and line feeds among them, pass unchanged.
std::string escape_screen_command_arg(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '$' || c == '^')
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

qv_proc_contain::Command screen_command(std::span<const std::string> args) {
  qv_proc_contain::Command command("screen");
  for (const std::string& arg : args)
    command.arg(arg);
  // Passing the directory on explicitly lets a SCREEN_TEST_DIR value reach screen under the one
  // name that screen reads.
  if (auto dir = resolve_screen_dir())
    command.env("SCREENDIR", std::move(*dir));
  return command;
}

MuxResult<CommandOutput> screen_output(qv_proc_contain::Command command, std::string_view label) {
  // Reads the command's arguments, so it has to stay ahead of the move into the runner below.
  QV_TRY(utils::check_arguments_whole("screen " + std::string(label), command.arguments(),
                                      command.arguments()));
  const std::uint64_t timeout = screen_command_timeout();
  auto output = utils::command_output_with_timeout(std::move(command), timeout);
  if (output)
    return std::move(*output);

  const TimedCommandError& error = output.error();
  // Tested before the other failures, so that a missing screen program is reported as an
  // unavailable backend and not as a command that went wrong.
  if (error.io_kind() == qv_base::IoErrorKind::NotFound)
    return std::unexpected(MuxError::not_available(internal::kBackendId));
  if (const auto* timed_out = std::get_if<TimedCommandError::TimedOut>(&error.reason)) {
    QV_ERROR(kTarget, "screen command timed out", {"label", label}, {"timeout_secs", timeout});
    return std::unexpected(MuxError::command_failed(
        "screen " + std::string(label) + " timed out after " + std::to_string(timeout) + "s; " +
        streams_text(timed_out->standard_output, timed_out->standard_error)));
  }
  return std::unexpected(
      MuxError::other("failed to run screen " + std::string(label) + ": " + error.to_string()));
}

MuxResult<CommandOutput> screen_checked_output(qv_proc_contain::Command command,
                                               std::string_view label) {
  CommandOutput output = QV_TRY(screen_output(std::move(command), label));
  if (!internal::succeeded(output)) {
    return std::unexpected(
        MuxError::command_failed("screen " + std::string(label) + " failed with status " +
                                 qv_base::exit_status_text(output.status) + "; " +
                                 streams_text(output.standard_output, output.standard_error)));
  }
  return output;
}

namespace internal {

// Writes the address options first, then the step's words with each kSlot replaced by the next of
// `values`. A Session address with session `12.dev` and window `3` starts with `-S 12.dev -p 3
// -X`. The number of values must equal the number of slots in the step.
std::vector<std::string> step_args(const Step& step, const Where& where,
                                   std::initializer_list<std::string_view> values) {
  std::vector<std::string> args;
  switch (step.address) {
    case Address::None:
      break;
    // A window given in `where` plays no part in a query; only the session is used.
    case Address::Query:
      args = {"-S", std::string(where.session), "-Q"};
      break;
    case Address::Session:
      args = {"-S", std::string(where.session)};
      if (where.window) {
        args.emplace_back("-p");
        args.emplace_back(*where.window);
      }
      args.emplace_back("-X");
      break;
    case Address::CurrentSession:
      args = {"-X"};
      break;
  }
  // screen parses what follows "-X" as a command line of its own.
  const bool parsed_by_screen =
      step.address == Address::Session || step.address == Address::CurrentSession;
  auto value = values.begin();
  for (const std::string_view word : step.words()) {
    if (word != kSlot) {
      args.emplace_back(word);
      continue;
    }
    assert(value != values.end() && "a slot without a value");
    // Escaping depends on the address: under "-X" the value `$1` goes out as `\$1`, while a query
    // or an address-free step passes it raw. The step's fixed words are not escaped in either
    // case.
    args.push_back(parsed_by_screen ? escape_screen_command_arg(*value) : std::string(*value));
    ++value;
  }
  assert(value == values.end() && "a value without a slot");
  return args;
}

MuxResult<CommandOutput> run(const Step& step, const Where& where,
                             std::initializer_list<std::string_view> values) {
  return screen_output(screen_command(step_args(step, where, values)), step.label);
}

MuxResult<CommandOutput> run_checked(const Step& step, const Where& where,
                                     std::initializer_list<std::string_view> values) {
  return screen_checked_output(screen_command(step_args(step, where, values)), step.label);
}

// Accepts ASCII digits only and rejects empty text. The backend uses this to tell a window number
// from another form of pane id.
bool is_digits(std::string_view text) noexcept {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Folds an unset STY into an empty name. Code that must tell the two apart reads the variable
// itself, as ScreenMultiplexer::focus_window does.
std::string session_or_empty() {
  return std::string(utils::present_env("STY").value_or(""));
}

}  // namespace internal
}  // namespace qv_mux::screen
