// start_session of the GNU Screen backend: a named session, created
// detached when missing, and this process's terminal reattached to it until
// the user detaches.

#include <chrono>

#include "qv_base/exit_status_text.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/foreground_command.hpp"
#include "qv_mux/screen.hpp"
#include "qv_trace/trace.hpp"
#include "screen_steps.hpp"

namespace qv_mux::screen {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::WindowOptions;

constexpr auto kPauseAfterCreate = std::chrono::milliseconds(200);

// Reports a typing step that start_session never lets fail.
void report_stuff(const MuxResult<utils::CommandOutput>& sent, std::string_view failed_to_send,
                  std::string_view sent_message) {
  if (!sent) {
    QV_WARN(kTarget, failed_to_send, {"error", sent.error().to_string()});
  } else if (!internal::succeeded(*sent)) {
    QV_WARN(kTarget, "screen -X stuff returned non-zero",
            {"status", qv_base::exit_status_text(sent->status)});
  } else {
    QV_INFO(kTarget, sent_message);
  }
}

// Whether "screen -list" names a session called exactly `session_name`.
// Its lines read "\t<pid>.<name>\t(<date>)\t(<state>)"; a name that merely
// contains the wanted one ("s2" for "s") is another session.
bool lists_session(std::string_view listing, std::string_view session_name) {
  for (const std::string_view line : qv_base::split_lines(listing)) {
    const std::string_view trimmed = qv_base::trim_ascii(line);
    const std::string_view socket = trimmed.substr(0, trimmed.find('\t'));
    const std::size_t dot = socket.find('.');
    if (dot != std::string_view::npos && internal::is_digits(socket.substr(0, dot)) &&
        socket.substr(dot + 1) == session_name) {
      return true;
    }
  }
  return false;
}

bool session_exists(std::string_view session_name) {
  const auto listed = internal::run(internal::kListSessions, {}, {session_name});
  return listed && lists_session(qv_base::utf8_lossy(listed->standard_output), session_name);
}

// Runs "screen -d -r <name>" on this process's standard streams, without a
// time-out: it returns when the user detaches.
MuxResult<void> reattach(std::string_view session_name) {
  QV_INFO(kTarget, "Reattaching to screen session (blocking until detach)",
          {"session", session_name});
  const int status = QV_TRY(utils::run_in_foreground(
      screen_command(internal::step_args(internal::kReattach, {}, {session_name}))));
  if (status != 0) {
    return std::unexpected(
        MuxError::command_failed("screen -d -r " + std::string(session_name) + " failed"));
  }
  QV_INFO(kTarget, "Detached from screen session", {"session", session_name});
  return {};
}

}  // namespace

MuxResult<void> ScreenMultiplexer::start_session(std::string_view session_name,
                                                 std::optional<std::string_view> command,
                                                 const WindowOptions& options) const {
  QV_INFO(kTarget, "Starting GNU Screen session", {"session", session_name});
  if (utils::present_env("STY")) {
    QV_INFO(kTarget, "Already inside a Screen session – running command directly");
    if (command) {
      QV_DEBUG(kTarget, "Sending command to current session");
      report_stuff(
          internal::run(internal::kStuffCurrentSession, {}, {std::string(*command) + "\n"}),
          "Failed to send command to current session",
          "Command sent successfully to current session");
    }
    return {};
  }

  if (session_exists(session_name)) {
    QV_INFO(kTarget, "Session already exists – will reattach", {"session", session_name});
  } else {
    QV_INFO(kTarget, "Session does not exist – creating detached session",
            {"session", session_name});
    auto create =
        screen_command(internal::step_args(internal::kCreateDetachedSession, {}, {session_name}));
    if (options.cwd != nullptr)
      create.current_dir(*options.cwd);
    QV_TRY(screen_checked_output(std::move(create), internal::kCreateDetachedSession.label));
    clock_->sleep_for(kPauseAfterCreate);
    if (command) {
      report_stuff(internal::run(internal::kStuffInitialSessionCommand, {.session = session_name},
                                 {std::string(*command) + "\n"}),
                   "Failed to send initial command to screen session",
                   "Initial command sent to screen session");
    }
  }
  return reattach(session_name);
}

}  // namespace qv_mux::screen
