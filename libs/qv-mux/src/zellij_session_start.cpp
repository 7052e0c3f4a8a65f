// start_session of the zellij backend: hands this process's terminal to a
// zellij session until the user detaches, or, inside zellij, only types
// the command into the current session. Nothing here has a time-out: a
// person is at the other end.

#include <sys/wait.h>

#include "qv_base/exit_status_text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/foreground_command.hpp"
#include "qv_mux/zellij.hpp"
#include "qv_trace/trace.hpp"
#include "zellij_words.hpp"

namespace qv_mux::zellij {
namespace {

using internal::kTarget;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::WindowOptions;
using qv_proc_contain::Stdio;

// Types `text` into a session; only its exit status is looked at, so its
// chatter stays off the user's terminal.
MuxResult<int> type_into_session(std::optional<std::string_view> session, std::string_view text) {
  auto command = QV_TRY(zellij_command(
      internal::args(internal::lines::kWriteChars, {.session = session, .text = text})));
  command.set_stdout(Stdio::Null).set_stderr(Stdio::Null);
  return utils::run_in_foreground(command);
}

// Typing never fails start_session: the session is still worth attaching.
void report_typing(const MuxResult<int>& typed, std::string_view failed_event,
                   std::string_view sent_event) {
  if (!typed) {
    QV_WARN(kTarget, failed_event, {"error", typed.error().to_string()});
  } else if (*typed != 0) {
    if (WIFEXITED(*typed)) {
      QV_WARN(kTarget, "write-chars returned non-zero, command may not have been sent",
              {"code", WEXITSTATUS(*typed)});
    } else {
      QV_WARN(kTarget, "write-chars returned non-zero, command may not have been sent",
              {"status", qv_base::exit_status_text(*typed)});
    }
  } else {
    QV_DEBUG(kTarget, sent_event);
  }
}

// Runs the zellij client on this process's own terminal until it ends.
MuxResult<void> attach(const internal::CommandLine& line, std::string_view session,
                       const WindowOptions& options) {
  auto command = QV_TRY(zellij_command(internal::args(line, {.window = session})));
  if (options.cwd != nullptr)
    command.current_dir(*options.cwd);
  const int status = QV_TRY(utils::run_in_foreground(command));
  if (status != 0) {
    return std::unexpected(MuxError::command_failed("zellij " + std::string(line.description) +
                                                    " '" + std::string(session) + "' failed"));
  }
  QV_INFO(kTarget, "Detached from Zellij session", {"session", session});
  return {};
}

}  // namespace

MuxResult<void> ZellijMultiplexer::start_session(std::string_view session_name,
                                                 std::optional<std::string_view> command,
                                                 const WindowOptions& options) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "zellij_start_session", {"session", session_name},
          {"has_command", command.has_value()},
          {"cwd", options.cwd ? qv_base::utf8_lossy(options.cwd->native()) : std::string()});
  QV_INFO(kTarget, "Starting Zellij session", {"session", session_name});
  if (internal::own_session()) {
    QV_INFO(kTarget, "Already inside a Zellij session – running command directly");
    if (command) {
      QV_DEBUG(kTarget, "Sending command to current session");
      report_typing(type_into_session(std::nullopt, std::string(*command) + "\n"),
                    "Failed to send command to current session",
                    "Command sent successfully to current session");
    }
    return {};
  }

  if (session_exists(session_name)) {
    QV_INFO(kTarget, "Session already exists – attaching", {"session", session_name});
    return attach(internal::lines::kAttach, session_name, options);
  }
  if (command) {
    QV_INFO(kTarget, "Session does not exist – creating detached and sending command",
            {"session", session_name});
    QV_TRY(ensure_session(session_name, *clock_));
    report_typing(type_into_session(session_name, std::string(*command) + "\n"),
                  "Failed to send initial command to session", "Initial command sent successfully");
    QV_INFO(kTarget, "Attaching to Zellij session (blocking until detach)",
            {"session", session_name});
    return attach(internal::lines::kAttach, session_name, options);
  }
  QV_INFO(kTarget, "No initial command – using attach --create", {"session", session_name});
  return attach(internal::lines::kAttachCreate, session_name, options);
}

}  // namespace qv_mux::zellij
