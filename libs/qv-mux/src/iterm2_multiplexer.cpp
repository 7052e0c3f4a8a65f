// The iTerm2 backend's Multiplexer operations: each renders its scripts
// with escaped values and runs them through run_applescript.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "iterm2_scripts.hpp"
#include "qv_base/decimal.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/agent_executor.hpp"
#include "qv_mux/iterm2.hpp"

namespace qv_mux::iterm2 {
namespace {

using qv_core::agent_executor::AgentExecutor;
using qv_mux_core::CommandOptions;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;

constexpr std::string_view kBackendId = "iterm2";
// Pauses after a script, so that the tab, directory or split is there before the next script
// builds on it.
constexpr auto kAfterNewTab = std::chrono::milliseconds(200);
constexpr auto kAfterDirectory = std::chrono::milliseconds(100);
constexpr auto kAfterSplit = std::chrono::milliseconds(100);

// The directory as one shell word, for a "cd" typed into a session.
std::string quoted_directory(const std::filesystem::path& dir) {
  return AgentExecutor::shell_escape(qv_base::utf8_lossy(dir.native()));
}

// "cd <directory> && <command>", or the command alone.
std::string command_in(const std::filesystem::path* cwd, std::string_view command) {
  if (cwd == nullptr)
    return std::string(command);
  // With && the command runs only if the directory could be entered.
  return "cd " + quoted_directory(*cwd) + " && " + std::string(command);
}

// Escapes the text itself, so callers pass it raw: escaping it before would double the
// backslashes. The session is one of the fixed phrases of session_for_pane and goes in as it is.
std::string write_script(std::string_view session, std::string_view text) {
  const std::string escaped = applescript_escape(text);
  return scripts::render(scripts::kWrite, {{"<session>", session}, {"<text>", escaped}});
}

// The trimmed, non-empty lines of a script's answer.
std::vector<std::string> answer_lines(std::string_view answer) {
  std::vector<std::string> lines;
  for (const std::string_view line : qv_base::split_lines(answer)) {
    const std::string_view trimmed = qv_base::trim_unicode(line);
    // Blank lines would otherwise become windows with empty ids.
    if (!trimmed.empty())
      lines.emplace_back(trimmed);
  }
  return lines;
}

std::optional<std::string> none_when_empty(std::string answer) {
  if (answer.empty())
    return std::nullopt;
  return answer;
}

}  // namespace

// Makes a value fit between AppleScript quotes: say "hi" becomes say \"hi\". Going byte by byte
// works for UTF-8, whose multi-byte characters hold no byte below 0x80.
std::string applescript_escape(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    if (c == '\\' || c == '"')
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Maps an id to an AppleScript phrase by its spelling alone: "iterm2-window-3" and "main.0" mean
// the current session, "iterm2-pane-3" the second one.
std::string_view session_for_pane(std::string_view pane) {
  if (pane.starts_with("iterm2-window-") || pane.ends_with(".0"))
    return "current session";
  return "second session";
}

std::string_view ITerm2Multiplexer::id() const {
  return kBackendId;
}

// Runs up to three scripts in order: open the tab, change directory, type the first command. A
// failure ends the sequence at once, and a tab already opened stays.
MuxResult<WindowId> ITerm2Multiplexer::open_window(const WindowOptions& options) const {
  // The id is a count kept here, not one iTerm2 knows; a number is used up even if a script then
  // fails.
  WindowId window = "iterm2-window-" + std::to_string(window_counter_.take());
  QV_TRY(run_applescript(scripts::render(scripts::kNewTab)));
  clock_->sleep_for(kAfterNewTab);
  if (options.cwd != nullptr) {
    // Quoted for the shell first and for AppleScript second: AppleScript takes its layer off, and
    // the shell then finds its own intact.
    const std::string directory = applescript_escape(quoted_directory(*options.cwd));
    QV_TRY(run_applescript(scripts::render(scripts::kDirectory, {{"<directory>", directory}})));
    clock_->sleep_for(kAfterDirectory);
  }
  // The first agent starts in the new tab as later ones start in their
  // splits: written into its session once the tab is there.
  if (options.init_command)
    QV_TRY(run_applescript(write_script(session_for_pane(window), *options.init_command)));
  return window;
}

// Builds one script from parts: the split, perhaps a command, then the closing part, which has to
// come last. The directory is used only along with an initial command.
MuxResult<PaneId> ITerm2Multiplexer::split_pane(
    const std::optional<WindowId>& /*window*/, const std::optional<PaneId>& /*target*/,
    SplitDirection direction, std::optional<std::uint8_t> /*percent*/,
    const CommandOptions& options, std::optional<std::string_view> initial_command) const {
  PaneId pane = "iterm2-pane-" + std::to_string(pane_counter_.take());
  // Directions other than Vertical, Auto included, split horizontally.
  std::string script = scripts::render(
      scripts::kSplit,
      {{"<direction>", direction == SplitDirection::Vertical ? "vertically" : "horizontally"}});
  if (initial_command) {
    const std::string text = applescript_escape(command_in(options.cwd, *initial_command));
    script += scripts::render(scripts::kInitialCommand, {{"<text>", text}});
  }
  script += scripts::render(scripts::kClosing);
  QV_TRY(run_applescript(script));
  clock_->sleep_for(kAfterSplit);
  return pane;
}

// The directory is entered again for every command: with /tmp and "make" the session gets cd /tmp
// && make, the path quoted by shell_escape.
MuxResult<void> ITerm2Multiplexer::run_command(const PaneId& pane, std::string_view command,
                                               const CommandOptions& options) const {
  QV_TRY(run_applescript(write_script(session_for_pane(pane), command_in(options.cwd, command))));
  return {};
}

MuxResult<void> ITerm2Multiplexer::send_text(const PaneId& pane, std::string_view text) const {
  QV_TRY(run_applescript(write_script(session_for_pane(pane), text)));
  return {};
}

MuxResult<void> ITerm2Multiplexer::focus_window(const WindowId& /*window*/) const {
  QV_TRY(run_applescript(scripts::render(scripts::kActivate)));
  return {};
}

MuxResult<void> ITerm2Multiplexer::focus_pane(const PaneId& /*pane*/) const {
  QV_TRY(run_applescript(scripts::render(scripts::kSelect)));
  return {};
}

// Each non-blank line of the script's answer becomes one id.
MuxResult<std::vector<WindowId>> ITerm2Multiplexer::find_windows_by_title(
    std::string_view filter) const {
  const std::string escaped = applescript_escape(filter);
  const std::string answer =
      QV_TRY(run_applescript(scripts::render(scripts::kTitleMatch, {{"<filter>", escaped}})));
  return answer_lines(answer);
}

MuxResult<std::uint64_t> ITerm2Multiplexer::get_window_count() const {
  const std::string answer = QV_TRY(run_applescript(scripts::render(scripts::kCount)));
  // An answer that does not parse is an error, not a count of 0.
  const auto count = qv_base::parse_unsigned_decimal<std::uint64_t>(answer);
  if (!count)
    return std::unexpected(MuxError::other("Failed to parse window count"));
  return *count;
}

MuxResult<std::vector<WindowId>> ITerm2Multiplexer::list_windows(
    std::optional<std::string_view> title_substring) const {
  if (title_substring)
    return find_windows_by_title(*title_substring);
  const std::uint64_t count = QV_TRY(get_window_count());
  std::vector<WindowId> windows;
  // Numbered from 1: a count of 2 gives "window-1" and "window-2", 0 an empty list.
  for (std::uint64_t index = 1; index <= count; ++index)
    windows.push_back("window-" + std::to_string(index));
  return windows;
}

// Runs no script: the answer is the same single id whatever the window.
MuxResult<std::vector<PaneId>> ITerm2Multiplexer::list_panes(const WindowId& /*window*/) const {
  return std::vector<PaneId>{"pane-1"};
}

// An empty answer means no current session, which is a value and not an error.
MuxResult<std::optional<PaneId>> ITerm2Multiplexer::current_pane() const {
  return none_when_empty(QV_TRY(run_applescript(scripts::render(scripts::kCurrentSession))));
}

MuxResult<std::optional<WindowId>> ITerm2Multiplexer::current_window() const {
  return none_when_empty(QV_TRY(run_applescript(scripts::render(scripts::kCurrentWindow))));
}

MuxResult<void> ITerm2Multiplexer::start_session(std::string_view session_name,
                                                 std::optional<std::string_view> command,
                                                 const WindowOptions& options) const {
  WindowOptions named = options;
  named.title = session_name;
  named.focus = true;
  const WindowId window = QV_TRY(open_window(named));
  // The window id serves as a pane id, as session_for_pane maps its prefix to the current session.
  // The options stay empty because open_window has changed directory already; an init_command is
  // typed before this one.
  if (command)
    QV_TRY(run_command(window, *command, {}));
  return {};
}

}  // namespace qv_mux::iterm2
