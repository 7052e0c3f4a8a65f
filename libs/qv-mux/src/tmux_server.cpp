/*
 * Runs tmux commands against the server behind one "-L" socket and turns their outcome into text,
 * a yes or no, or a MuxError. A command line is built by tmux_command and run under a timeout by
 * run_built. Probes such as has_session take the raw outcome from run_tmux, while run_tmux_command
 * goes through run_tmux_command_untrimmed, which also logs and sorts failures by kind. Arguments
 * named in logs and errors here first pass through redact_tmux_args. Socket name, timeout and
 * window size are read from the environment on each call, so no state is kept between calls.
 */
#include "qv_mux/tmux_server.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "qv_base/decimal.hpp"
#include "qv_base/io_error.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/command_text.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/tmux_command_line.hpp"
#include "qv_trace/trace.hpp"
#include "tmux_internal.hpp"
#include "tmux_words.hpp"

namespace qv_mux::tmux {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_proc_contain::Command;
using utils::TimedCommandError;

constexpr std::uint64_t kDefaultTimeoutSecs = 15;
constexpr std::string_view kGuardSocket = "qv-test-guard";
constexpr std::string_view kDefaultSocket = "quorvel";
constexpr std::string_view kSizeVariable = "QV_MUX_TMUX_SIZE";
constexpr TerminalSize kDefaultSize{400, 300};

// With quick probes the attempt count ends the wait first: 50 probes with 49 pauses of 100 ms are
// about 4.9 s. The 7 s deadline counts only when the probes themselves are slow.
constexpr auto kReadyWait = std::chrono::seconds(7);
constexpr auto kReadyPoll = std::chrono::milliseconds(100);
constexpr int kReadyAttempts = 50;

// Matched against text already put in lower case, so a new entry must be written in lower case or
// it never matches.
constexpr std::array<std::string_view, 4> kDeadServerSigns{
    "server exited unexpectedly",
    "no server running",
    "failed to connect to server",
    "connection refused",
};

// How the runner's errors name a tmux command: every argument as the
// caller gave it, "-e" values hidden.
std::string logged_command(std::string_view socket, std::span<const std::string> args) {
  // This command is built for its text alone and is never run.
  Command command("tmux");
  command.arg("-L").arg(std::string(socket)).args(redact_tmux_args(args));
  return utils::sanitize_command_for_logging(command);
}

std::expected<utils::CommandOutput, TimedCommandError> run_built(Command command,
                                                                 std::string_view socket,
                                                                 std::span<const std::string> args,
                                                                 std::uint64_t timeout_secs) {
  // `args` must be the ones `command` was built from, since they only name it in an error. A tmux
  // that ran and exited with a failure still comes back as output, so callers must also ask
  // succeeded().
  auto output = utils::command_output_with_timeout(std::move(command), timeout_secs);
  if (!output) {
    // The runner names the command with every argument; "-e" values stay
    // out of texts that reach logs and users.
    output.error().command = logged_command(socket, args);
  }
  return output;
}

std::string joined(std::span<const std::string> words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty())
      text += ' ';
    text += word;
  }
  return text;
}

// "qv:0" -> {"qv", "0"}: split at the last ":".
std::optional<std::pair<std::string_view, std::string_view>> split_at_last_colon(
    std::string_view line) {
  // The client count after the last colon holds no colon itself, so splitting there keeps the name
  // whole whatever it contains: "a:b:1" gives {"a:b", "1"}.
  const std::size_t colon = line.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  return std::pair(line.substr(0, colon), line.substr(colon + 1));
}

std::string trimmed_text(std::string_view bytes) {
  return std::string(qv_base::trim_unicode(qv_base::utf8_lossy(bytes)));
}

// " 120 X 40 " gives 120 columns and 40 rows. A missing "x", a part that is no 16-bit number, or a
// zero as in "80x0" gives nothing, which makes detached_session_size() fall back to its default.
std::optional<TerminalSize> parse_size(std::string_view text) {
  text = qv_base::trim_unicode(text);
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos)
    return std::nullopt;
  const auto columns =
      qv_base::parse_unsigned_decimal<std::uint16_t>(qv_base::trim_unicode(text.substr(0, x)));
  const auto rows =
      qv_base::parse_unsigned_decimal<std::uint16_t>(qv_base::trim_unicode(text.substr(x + 1)));
  if (!columns || !rows || *columns == 0 || *rows == 0)
    return std::nullopt;
  return TerminalSize{*columns, *rows};
}

}  // namespace

namespace internal {

std::expected<utils::CommandOutput, TimedCommandError> run_tmux(std::string_view socket,
                                                                std::span<const std::string> args,
                                                                std::uint64_t timeout_secs) {
  auto command = tmux_command(socket, args);
  if (!command) {
    // A command line that tmux_command refuses is reported as a failed start with InvalidInput, so
    // callers have one error type to handle.
    return std::unexpected(TimedCommandError{
        logged_command(socket, args),
        TimedCommandError::Spawn{qv_base::IoError(qv_base::IoErrorKind::InvalidInput,
                                                  std::string(command.error().text()))}});
  }
  return run_built(std::move(*command), socket, args, timeout_secs);
}

qv_mux_core::MuxResult<std::string> run_tmux_command_untrimmed(std::string_view socket,
                                                               std::span<const std::string> args) {
  const std::vector<std::string> redacted = redact_tmux_args(args);
  QV_DEBUG(kTarget, "Executing tmux command", {"socket", socket},
           {"args", qv_base::quoted_list(redacted)});

  auto command = tmux_command(socket, args);
  if (!command) {
    QV_ERROR(kTarget, "tmux command refused", {"error", command.error().to_string()});
    return std::unexpected(command.error());
  }
  const std::uint64_t timeout = tmux_command_timeout();
  auto output = run_built(std::move(*command), socket, args, timeout);
  if (output && succeeded(*output)) {
    QV_DEBUG(kTarget, "tmux command executed successfully",
             {"output_len", output->standard_output.size()});
    return qv_base::utf8_lossy(output->standard_output);
  }
  if (output) {
    const std::string standard_error = qv_base::utf8_lossy(output->standard_error);
    QV_ERROR(kTarget, "tmux command failed", {"args", qv_base::quoted_list(redacted)},
             {"stderr", standard_error});
    return std::unexpected(
        MuxError::command_failed("tmux " + joined(redacted) + " failed: " + standard_error));
  }

  // Both outcomes with a value have returned above, so `output` surely holds an error here.
  const TimedCommandError& error = output.error();
  // A missing tmux program gets its own kind, NotAvailable, which also keeps create_session from
  // retrying: it retries on CommandFailed alone.
  if (error.io_kind() == qv_base::IoErrorKind::NotFound) {
    QV_ERROR(kTarget, "tmux command not found", {"error", error.to_string()});
    return std::unexpected(MuxError::not_available("tmux"));
  }
  // What tmux printed before the timeout goes into the message, so a sign of a dead server in it
  // is still found by create_session.
  if (const auto* timed_out = std::get_if<TimedCommandError::TimedOut>(&error.reason)) {
    QV_ERROR(kTarget, "tmux command timed out", {"timeout_secs", timeout},
             {"args", qv_base::quoted_list(redacted)});
    return std::unexpected(MuxError::command_failed(
        "tmux " + joined(redacted) + " timed out after " + std::to_string(timeout) +
        "s; stdout: " + trimmed_text(timed_out->standard_output) +
        "; stderr: " + trimmed_text(timed_out->standard_error)));
  }
  QV_ERROR(kTarget, "Failed to execute tmux command", {"error", error.to_string()});
  return std::unexpected(
      MuxError::command_failed("Failed to execute tmux command: " + error.to_string()));
}

bool has_session(std::string_view socket, std::string_view session) {
  // Every failure counts as "no session", including a timeout or a tmux that cannot be started.
  const auto output = run_tmux(socket, words::words(words::kHasSession, {session}));
  return output && succeeded(*output);
}

qv_mux_core::MuxResult<std::string> create_session(std::string_view socket,
                                                   std::span<const std::string> new_session,
                                                   std::string_view stale_warning) {
  auto created = run_tmux_command(socket, new_session);
  // Only a CommandFailed whose text shows a dead server is worth a second try. Any other failure,
  // such as a duplicate session name, would come back unchanged, so it goes to the caller at once.
  if (created || created.error().kind() != MuxError::Kind::CommandFailed ||
      !tmux_stderr_indicates_dead_server(created.error().text())) {
    return created;
  }
  QV_WARN(kTarget, stale_warning, {"socket", socket}, {"error", created.error().to_string()});
  cleanup_stale_tmux_sockets();
  // The second result is returned whatever it is, so there is never a third try.
  return run_tmux_command(socket, new_session);
}

}  // namespace internal

std::string resolve_tmux_socket() {
  // The order matters: the test socket wins, and the NEXTEST guard stands before QV_TMUX_SOCKET,
  // so a test run that inherited that variable still does not reach the user's server.
  if (const auto socket = utils::present_env("TMUX_TEST_SOCKET"))
    return std::string(*socket);
  if (utils::present_env("NEXTEST")) {
    QV_WARN(kTarget,
            "tmux socket requested under NEXTEST without TMUX_TEST_SOCKET; using the isolated "
            "socket qv-test-guard to protect the user's sessions",
            {"socket", kGuardSocket});
    return std::string(kGuardSocket);
  }
  if (const auto socket = utils::present_env("QV_TMUX_SOCKET"))
    return std::string(*socket);
  return std::string(kDefaultSocket);
}

std::uint64_t tmux_command_timeout() {
  return utils::timeout_secs_from_env("QV_TMUX_COMMAND_TIMEOUT_SECS", kDefaultTimeoutSecs);
}

qv_mux_core::MuxResult<std::string> run_tmux_command(std::string_view socket,
                                                     std::span<const std::string> args) {
  // Callers for whom white space at either end matters must take the untrimmed form.
  const std::string output = QV_TRY(internal::run_tmux_command_untrimmed(socket, args));
  return std::string(qv_base::trim_unicode(output));
}

bool wait_for_session_ready(std::string_view socket, std::string_view session,
                            qv_base::Clock& clock) {
  const auto deadline = clock.now() + kReadyWait;
  for (int attempt = 1; attempt <= kReadyAttempts; ++attempt) {
    // The probe comes before the deadline check, so at least one is made, and the last attempt
    // returns without a useless pause.
    if (internal::has_session(socket, session))
      return true;
    if (clock.now() >= deadline || attempt == kReadyAttempts)
      break;
    clock.sleep_for(kReadyPoll);
  }
  return false;
}

bool is_session_attached(std::string_view socket, std::string_view session) {
  // The listing has one "name:clients" line per session. For session "qv", "qv:2" means attached
  // and "qv:0" not; a count that cannot be read is taken as 0, and a failed listing or an absent
  // session also gives false.
  const auto output = internal::run_tmux(socket, words::words(words::kListSessionsAttached));
  if (!output || !internal::succeeded(*output))
    return false;
  const std::string listing = qv_base::utf8_lossy(output->standard_output);
  for (const std::string_view line : qv_base::split_lines(listing)) {
    const auto fields = split_at_last_colon(line);
    // The name is compared whole, so "qv" does not match the line of "qv2".
    if (!fields || fields->first != session)
      continue;
    const auto clients =
        qv_base::parse_unsigned_decimal<std::uint32_t>(qv_base::trim_unicode(fields->second));
    return clients.value_or(0) != 0;
  }
  return false;
}

bool tmux_stderr_indicates_dead_server(std::string_view text) {
  // tmux and the system vary the case of these messages, as in "Connection refused", so the search
  // ignores ASCII case.
  const std::string lowered = qv_base::to_ascii_lower(text);
  return std::ranges::any_of(kDeadServerSigns, [&](std::string_view sign) {
    return lowered.find(sign) != std::string::npos;
  });
}

TerminalSize detached_session_size() {
  const auto value = utils::present_env(kSizeVariable);
  if (!value)
    return kDefaultSize;
  // A malformed value is only warned about, since a bad size setting should not stop a session
  // from being created.
  if (const auto size = parse_size(*value))
    return *size;
  QV_WARN(kTarget, "ignoring malformed " + std::string(kSizeVariable) + "; expected COLUMNSxROWS",
          {"value", *value});
  return kDefaultSize;
}

std::vector<std::string> redact_tmux_args(std::span<const std::string> args) {
  std::vector<std::string> redacted;
  redacted.reserve(args.size());
  // Set for exactly one argument after each "-e", which must arrive separately from its value:
  // {"-e", "TOKEN=abc", "qv"} becomes {"-e", "TOKEN=<redacted>", "qv"}. The result has as many
  // entries as `args`, in the same order.
  bool value_follows = false;
  for (const std::string& arg : args) {
    if (value_follows) {
      // The name is kept so that a log still tells which variable was passed. With nothing before
      // the "=", the whole argument is replaced.
      const std::string_view name = std::string_view(arg).substr(0, arg.find('='));
      redacted.push_back(name.empty() ? "<redacted>" : std::string(name) + "=<redacted>");
      value_follows = false;
      continue;
    }
    redacted.push_back(arg);
    value_follows = arg == "-e";
  }
  return redacted;
}

}  // namespace qv_mux::tmux
