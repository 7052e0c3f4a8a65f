// The Windows Terminal backend: availability, the "wt" runner, and the two
// operations it can perform, new tabs and splits.

#include "qv_mux/windows_terminal.hpp"

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/probe.hpp"
#include "qv_mux_core/backends.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_trace/trace.hpp"
#include "tool_run.hpp"

namespace qv_mux::windows_terminal {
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

// Drives Windows Terminal by launching the "wt" program, once for each availability check, version
// query, new tab or split. A new tab or split builds an argument list, passes its free text
// through wt_value and hands the list to run_wt_command, whose error goes straight back to the
// caller. The ids returned are composed here and not read from "wt". The operations that act on an
// existing window or pane, or list them, launch nothing and answer with the error built by
// refused.
constexpr std::string_view kTarget = "qv_mux::windows_terminal";
constexpr std::string_view kDefaultProgram = "powershell";
// Each successful split returns this same id, so two splits give equal ids and the id cannot tell
// one pane from another.
constexpr std::string_view kSplitPaneId = "wt:pane:1";

// A value as "wt" must receive it to keep it whole: "wt" splits its command
// line into several commands at every unescaped ";".
std::string wt_value(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    // Only the separator gains a backslash: "a;b" becomes "a\;b", while text without a ";" and
    // empty text come out unchanged.
    if (c == ';')
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A directory name may itself contain ";", so paths need the same escaping as titles and commands.
std::string path_value(const std::filesystem::path& path) {
  return wt_value(qv_base::utf8_lossy(path.native()));
}

std::optional<utils::CommandOutput> version_probe() {
  return utils::successful_probe_output(std::move(qv_proc_contain::Command("wt").arg("--version")));
}

MuxError refused(Operation operation) {
  return qv_mux_core::fixed_refusal(BackendKind::WindowsTerminal, operation);
}

}  // namespace

bool WindowsTerminalMultiplexer::check_available() {
  QV_SPAN(span, qv_trace::Level::debug, kTarget, "is_available");
  QV_DEBUG(kTarget, "Checking Windows Terminal availability");
  // Nothing is cached: each call launches "wt --version" again, so the answer can differ between
  // two calls.
  const bool available = version_probe().has_value();
  QV_DEBUG(kTarget,
           std::string("Windows Terminal availability: ") + (available ? "true" : "false"));
  return available;
}

MuxResult<WindowsTerminalMultiplexer> WindowsTerminalMultiplexer::create() {
  QV_SPAN(span, qv_trace::Level::debug, kTarget, "new");
  QV_DEBUG(kTarget, "Creating new Windows Terminal multiplexer");
  if (!check_available()) {
    QV_ERROR(kTarget, "Windows Terminal is not available");
    return std::unexpected(MuxError::not_available("Windows Terminal"));
  }
  QV_INFO(kTarget, "Windows Terminal multiplexer created successfully");
  return WindowsTerminalMultiplexer();
}

// Arguments are passed on exactly as given. Escaping belongs to the callers, because only they
// know which arguments are free text; a new caller must apply wt_value itself.
MuxResult<std::string> WindowsTerminalMultiplexer::run_wt_command(
    std::span<const std::string> arguments) {
  QV_SPAN(span, qv_trace::Level::debug, kTarget, "run_wt_command");
  std::vector<std::string> owned(arguments.begin(), arguments.end());
  // The printable form has to be made before the call below moves the vector away; afterwards
  // there would be nothing left to quote.
  std::string shown = qv_base::quoted_list(owned);
  return utils::run_tool(
      kTarget,
      {.program = "wt", .arguments = std::move(owned), .shown_arguments = std::move(shown)});
}

std::string_view WindowsTerminalMultiplexer::id() const {
  return qv_mux_core::backend_id(BackendKind::WindowsTerminal);
}

bool WindowsTerminalMultiplexer::is_available() const {
  return check_available();
}

std::optional<std::string> WindowsTerminalMultiplexer::version() const {
  const auto probe = version_probe();
  if (!probe)
    return std::nullopt;
  // Standard output is preferred and standard error is the second choice. When both are blank
  // after trimming, the successful probe still proves the program is there, hence the plain
  // "installed" at the end.
  for (const std::string& stream : {probe->standard_output, probe->standard_error}) {
    const std::string text(qv_base::trim_unicode(qv_base::utf8_lossy(stream)));
    if (!text.empty())
      return text;
  }
  return "installed";
}

MuxResult<WindowId> WindowsTerminalMultiplexer::open_window(const WindowOptions& options) const {
  std::vector<std::string> arguments{"new-tab"};
  if (options.title)
    arguments.insert(arguments.end(), {"--title", wt_value(*options.title)});
  if (options.cwd != nullptr)
    arguments.insert(arguments.end(), {"--startingDirectory", path_value(*options.cwd)});
  // The tab runs the task's first agent when there is one; a profile names
  // what to run otherwise.
  const std::string_view program =
      options.init_command.value_or(options.profile.value_or(kDefaultProgram));
  // The first agent's command wins over the profile, and the profile over the default program. The
  // whole command line stays one list element, spaces included, and is escaped because shell
  // commands often contain ";".
  arguments.insert(arguments.end(), {"--command", wt_value(program)});
  QV_TRY(run_wt_command(arguments));
  // The id uses the title before escaping: the title "a;b" is sent as "a\;b" but gives the id
  // "wt:a;b". Without a title the process id stands in, so process 4242 gets "wt:4242" for each
  // untitled tab it opens.
  return "wt:" + (options.title ? std::string(*options.title)
                                : std::to_string(*qv_platform::posix_host_calls()->getpid()));
}

MuxResult<PaneId> WindowsTerminalMultiplexer::split_pane(
    const std::optional<WindowId>& /*window*/, const std::optional<PaneId>& /*target*/,
    SplitDirection direction, std::optional<std::uint8_t> percent, const CommandOptions& options,
    std::optional<std::string_view> initial_command) const {
  std::vector<std::string> arguments{"split-pane",
                                     direction == SplitDirection::Vertical ? "-H" : "-V"};
  if (percent)
    arguments.insert(arguments.end(), {"-s", std::to_string(*percent)});
  if (options.cwd != nullptr)
    arguments.insert(arguments.end(), {"-d", path_value(*options.cwd)});
  // The program goes last, after the options, and without an option name of its own. It is one
  // element even when it contains spaces.
  arguments.push_back(wt_value(initial_command.value_or(kDefaultProgram)));
  QV_TRY(run_wt_command(arguments));
  return PaneId(kSplitPaneId);
}

// This and the five operations below refuse without looking at their arguments or starting a
// process; they differ only in the Operation named in the error.
MuxResult<void> WindowsTerminalMultiplexer::run_command(const PaneId&, std::string_view,
                                                        const CommandOptions&) const {
  return std::unexpected(refused(Operation::RunCommand));
}

MuxResult<void> WindowsTerminalMultiplexer::send_text(const PaneId&, std::string_view) const {
  return std::unexpected(refused(Operation::SendText));
}

MuxResult<void> WindowsTerminalMultiplexer::focus_window(const WindowId&) const {
  return std::unexpected(refused(Operation::FocusWindow));
}

MuxResult<void> WindowsTerminalMultiplexer::focus_pane(const PaneId&) const {
  return std::unexpected(refused(Operation::FocusPane));
}

// The refusal is an error and not an empty list, so a caller can tell "cannot list" from "nothing
// is open".
MuxResult<std::vector<WindowId>> WindowsTerminalMultiplexer::list_windows(
    std::optional<std::string_view>) const {
  return std::unexpected(refused(Operation::ListWindows));
}

MuxResult<std::vector<PaneId>> WindowsTerminalMultiplexer::list_panes(const WindowId&) const {
  return std::unexpected(refused(Operation::ListPanes));
}

}  // namespace qv_mux::windows_terminal
