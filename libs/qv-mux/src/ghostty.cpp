// The Ghostty backend: availability, version, new windows, and the fixed
// refusals of everything else.

#include "qv_mux/ghostty.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/probe.hpp"
#include "qv_mux/run_to_completion.hpp"
#include "qv_mux/version_word.hpp"
#include "qv_mux_core/backends.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::ghostty {
namespace {

using qv_mux_core::BackendKind;
using qv_mux_core::CommandOptions;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::Operation;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;

constexpr std::string_view kTarget = "qv_mux::ghostty";

// Runs the program afresh on each call; is_available and version both rest on it and keep nothing
// in between.
std::optional<utils::CommandOutput> version_probe() {
  return utils::successful_probe_output(
      std::move(qv_proc_contain::Command("ghostty").arg("--version")));
}

MuxError refused(Operation operation) {
  return qv_mux_core::fixed_refusal(BackendKind::Ghostty, operation);
}

}  // namespace

// Only logs and constructs; whether Ghostty is installed is not looked at here.
GhosttyMultiplexer GhosttyMultiplexer::create() {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "new");
  QV_INFO(kTarget, "Initializing Ghostty multiplexer");
  return GhosttyMultiplexer();
}

std::string_view GhosttyMultiplexer::id() const {
  return qv_mux_core::backend_id(BackendKind::Ghostty);
}

// True when the version probe ran and exited with success; what it printed does not matter.
bool GhosttyMultiplexer::is_available() const {
  QV_SPAN(span, qv_trace::Level::debug, kTarget, "is_available");
  QV_DEBUG(kTarget, "Checking if Ghostty is available");
  const bool available = version_probe().has_value();
  QV_DEBUG(kTarget, available ? "Ghostty is available" : "Ghostty is not available");
  return available;
}

// A banner of at most one word is returned whole, even when empty: "1.2.0" comes back as it is.
// One with more words, such as "Ghostty 1.2.0", goes on to first_numeric_word, which may find
// nothing.
std::optional<std::string> GhosttyMultiplexer::version() const {
  const auto output = version_probe();
  if (!output)
    return std::nullopt;
  // Needs a name of its own, since trimmed is a view into it.
  const std::string banner = qv_base::utf8_lossy(output->standard_output);
  const std::string_view trimmed = qv_base::trim_unicode(banner);
  if (utils::unicode_words(trimmed).size() <= 1)
    return std::string(trimmed);
  return utils::first_numeric_word(trimmed);
}

// Builds one ghostty command line, runs it to its end and answers with an id made here, not by
// Ghostty. Each option and its value are separate arguments, so white space in a title or
// directory does not split it.
MuxResult<WindowId> GhosttyMultiplexer::open_window(const WindowOptions& options) const {
  qv_proc_contain::Command command("ghostty");
  command.arg("--new-window");
  if (options.title)
    command.arg("--title").arg(std::string(*options.title));
  if (options.cwd != nullptr)
    command.arg("--working-directory").arg(qv_base::utf8_lossy(options.cwd->native()));
  // The window runs the task's first agent when there is one; a profile
  // names what to run otherwise.
  if (const auto program = options.init_command ? options.init_command : options.profile)
    command.arg("--command").arg(std::string(*program));
  // Title "docs" gives "ghostty:docs". Untitled windows get the process id instead, for example
  // "ghostty:4711", so those opened by one process share an id.
  const WindowId window =
      "ghostty:" + (options.title ? std::string(*options.title)
                                  : std::to_string(*qv_platform::posix_host_calls()->getpid()));

  const auto run = utils::run_to_completion(std::move(command));
  // Ghostty could not be run at all: the error carries the chain of causes.
  if (!run)
    return std::unexpected(
        MuxError::other("Failed to execute ghostty: " + run.error().with_causes()));
  // It ran but did not succeed: a different kind of error, carrying the program's own error text.
  if (!run->succeeded)
    return std::unexpected(MuxError::command_failed("ghostty command failed: " + run->err));
  return window;
}

// This and the methods below start no process: each answers with the fixed refusal of its
// operation, whatever the arguments.
MuxResult<PaneId> GhosttyMultiplexer::split_pane(const std::optional<WindowId>&,
                                                 const std::optional<PaneId>&, SplitDirection,
                                                 std::optional<std::uint8_t>, const CommandOptions&,
                                                 std::optional<std::string_view>) const {
  return std::unexpected(refused(Operation::SplitPane));
}

MuxResult<void> GhosttyMultiplexer::run_command(const PaneId&, std::string_view,
                                                const CommandOptions&) const {
  return std::unexpected(refused(Operation::RunCommand));
}

MuxResult<void> GhosttyMultiplexer::send_text(const PaneId&, std::string_view) const {
  return std::unexpected(refused(Operation::SendText));
}

MuxResult<void> GhosttyMultiplexer::focus_window(const WindowId&) const {
  return std::unexpected(refused(Operation::FocusWindow));
}

MuxResult<void> GhosttyMultiplexer::focus_pane(const PaneId&) const {
  return std::unexpected(refused(Operation::FocusPane));
}

// An error and not an empty list, so a caller can tell this from a terminal without windows.
MuxResult<std::vector<WindowId>> GhosttyMultiplexer::list_windows(
    std::optional<std::string_view>) const {
  return std::unexpected(refused(Operation::ListWindows));
}

MuxResult<std::vector<PaneId>> GhosttyMultiplexer::list_panes(const WindowId&) const {
  return std::unexpected(refused(Operation::ListPanes));
}

}  // namespace qv_mux::ghostty
