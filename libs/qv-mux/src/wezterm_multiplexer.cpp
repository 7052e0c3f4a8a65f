// The WezTerm backend's tab operations and its Multiplexer operations that
// act on panes.

#include <algorithm>
#include <ranges>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/agent_executor.hpp"
#include "qv_mux/command_text.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/wezterm.hpp"
#include "qv_trace/trace.hpp"
#include "wezterm_cli.hpp"

namespace qv_mux::wezterm {
namespace {

using internal::cli_command;
using internal::kBackendId;
using internal::kTarget;
using internal::run_cli;
using qv_core::agent_executor::AgentExecutor;
using qv_mux_core::CommandOptions;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;
namespace heads = internal::heads;

// Used by open_tab() when the caller gives no title, so a title is requested for every tab it
// opens.
constexpr std::string_view kDefaultTabTitle = "qv-session";

std::string directory_text(const std::filesystem::path& dir) {
  return qv_base::utf8_lossy(dir.native());
}

// What a new pane runs: "--", "bash", "-lc" and the script that exports the
// environment, runs the command and stays on as a login shell. Every value
// is one quoted shell word, so no quote, space or "$" in it ends the
// quoting and keeps the command from running.
MuxResult<std::vector<std::string>> pane_start_arguments(std::optional<std::span<const EnvVar>> env,
                                                         std::optional<std::string_view> command) {
  // Collects the script's steps in running order. The exports have to precede the command, or it
  // would start without those variables.
  std::vector<std::string> parts;
  for (const auto& [name, value] : env.value_or(std::span<const EnvVar>{})) {
    // The name goes into the script unescaped, so it must pass this check first; a rejected name
    // fails the whole call before anything is started.
    QV_TRY(utils::check_env_var_name(name));
    parts.push_back("export " + name + "=" + AgentExecutor::shell_escape(value));
  }
  if (command) {
    parts.emplace_back(*command);
    // exec replaces the script's shell with the login shell, so no extra bash stays behind it.
    // Without a command there is no such step, only a login shell.
    parts.emplace_back("exec bash -l");
  } else {
    parts.emplace_back("bash -l");
  }
  std::string script;
  // The separator is added only once the script has text, so it never begins with one. A variable
  // FOO and the command "make" give the export of FOO, then make, then "exec bash -l", each joined
  // by " && ", and a step runs only if the one before it succeeded.
  for (const std::string& part : parts)
    script += (script.empty() ? "" : " && ") + part;
  std::string wrapped = QV_TRY(utils::build_env_wrapped_command(script, std::nullopt));
  // "--" ends the tool's own options, so "-lc" reaches bash. The script must stay the last
  // element, because open_tab() takes start.back() for its log line.
  return std::vector<std::string>{"--", "bash", "-lc", std::move(wrapped)};
}

// The new pane's id as the tool printed it; an empty one names no pane.
MuxResult<PaneId> printed_pane_id(std::string_view output, std::string_view subcommand) {
  // Trimming removes the line end, which would otherwise become part of the id in later commands.
  // The text is not checked to be a number here; find_tab_for_pane_id() does that when the id is
  // looked up.
  std::string id(qv_base::trim_unicode(output));
  if (id.empty()) {
    return std::unexpected(
        MuxError::command_failed("wezterm " + std::string(subcommand) + " returned empty pane ID"));
  }
  return id;
}

}  // namespace

std::string_view WezTermMultiplexer::id() const {
  return kBackendId;
}

// Asks the tool afresh on each call and drops the reasons for a failure. The connectivity test is
// skipped when the version check fails.
bool WezTermMultiplexer::is_available() const {
  return check_version().has_value() && test_cli_connectivity().has_value();
}

// Runs the version check again instead of using the text stored at construction, so the answer is
// empty if the tool has since stopped responding.
std::optional<std::string> WezTermMultiplexer::version() const {
  const auto text = check_version();
  if (!text)
    return std::nullopt;
  std::istringstream words(*text);
  std::string word;
  // The second word is the version: "wezterm 1.2.3" gives "1.2.3". Output of a single word gives
  // nothing.
  if (words >> word && words >> word)
    return word;
  return std::nullopt;
}

// The title belongs to a tab while the caller holds a pane id, so the tab is looked up first. A
// failed lookup or a command that could not run is an error, but a non-zero exit is only logged.
MuxResult<void> WezTermMultiplexer::set_tab_title(std::string_view pane_id,
                                                  std::string_view title) const {
  const std::string pane(pane_id);
  QV_DEBUG(kTarget, "Setting WezTerm tab title for pane: " + pane + " -> " + std::string(title));
  const std::string tab = QV_TRY(find_tab_for_pane_id(pane_id));
  QV_DEBUG(kTarget, "Found tab ID " + tab + " for pane ID " + pane);
  // The order is fixed by the head, which ends in "--tab-id": the tab comes first and the title
  // after it, as one argument even if it holds spaces.
  const auto run = run_cli(cli_command(heads::kSetTabTitle, {tab, std::string(title)}));
  if (!run) {
    QV_ERROR(kTarget, "Failed to set WezTerm tab title: " + run.error().with_causes());
    return std::unexpected(
        MuxError::other("Failed to set wezterm tab title: " + run.error().with_causes()));
  }
  if (!run->succeeded)
    QV_WARN(kTarget, "WezTerm set-tab-title failed: " + run->err);
  return {};
}

// Works in a fixed order: build the arguments, spawn, read the new pane's id, then set the title
// and the focus through that id. Up to the id a failure is returned; after it the tab exists, so
// title and focus failures are only logged and the caller still gets the id.
MuxResult<PaneId> WezTermMultiplexer::open_tab(const WindowOptions& options) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "open_tab",
          {"opts", qv_mux_core::debug_string(options)});
  const std::string title(options.title.value_or(kDefaultTabTitle));
  QV_INFO(kTarget, "Opening WezTerm tab with title: " + title);

  std::vector<std::string> arguments;
  if (options.cwd != nullptr) {
    QV_DEBUG(kTarget, "Setting working directory: " + directory_text(*options.cwd));
    // Options such as "--cwd" must go in before the start arguments, since whatever follows "--"
    // belongs to the new pane's program.
    arguments.insert(arguments.end(), {"--cwd", directory_text(*options.cwd)});
  }
  // The first pane starts its command itself, as a split pane does: typed
  // into a shell it would run without the window's environment.
  const bool has_env = options.env && !options.env->empty();
  // Stays empty when there is neither a command nor a variable to set; then no "--" is passed and
  // the choice of program is left to wezterm. An environment that is present but empty counts as
  // none.
  std::vector<std::string> start;
  if (options.init_command || has_env)
    start = QV_TRY(pane_start_arguments(options.env, options.init_command));
  // The start script carries the environment's values: the log shows only
  // its size.
  std::string shown = utils::sanitize_command_for_logging(cli_command(heads::kSpawn, arguments));
  // The logged command is built before the start arguments are added, and back() may be called
  // only because `start` is known not to be empty.
  if (!start.empty())
    shown += " -- bash -lc " + qv_mux_core::elided_command_form(start.back());
  QV_DEBUG(kTarget, "Executing: " + shown);
  // Moves the strings out, so `start` must not be read after this point; the log line above has
  // already used it.
  std::ranges::move(start, std::back_inserter(arguments));
  qv_proc_contain::Command command = cli_command(heads::kSpawn, arguments);

  const auto run = run_cli(std::move(command));
  if (!run) {
    QV_ERROR(kTarget, "Failed to spawn WezTerm tab: " + run.error().with_causes());
    return std::unexpected(
        MuxError::other("Failed to spawn wezterm tab: " + run.error().with_causes()));
  }
  if (!run->succeeded) {
    QV_ERROR(kTarget, "WezTerm spawn failed - stderr: " + run->err + ", stdout: " + run->out);
    return std::unexpected(MuxError::command_failed("wezterm spawn failed: stderr=" + run->err +
                                                    ", stdout=" + run->out));
  }
  QV_DEBUG(kTarget, "WezTerm spawn stdout: '" + run->out + "'");
  // The id comes from the command's standard output and is the only link to the new tab, so an
  // empty one is an error even though the spawn succeeded.
  const PaneId pane = QV_TRY(printed_pane_id(run->out, "spawn"));
  QV_DEBUG(kTarget, "WezTerm tab created with ID: " + pane);

  // This failure branch sees only a failed lookup or a command that could not run; a refused title
  // has been logged inside set_tab_title().
  if (auto titled = set_tab_title(pane, title); !titled) {
    QV_WARN(kTarget, "Failed to set tab title to '" + title + "': " + titled.error().to_string());
  }
  // Goes through focus_window() to focus_tab(), which lists the panes once more to find the tab
  // that the title step had looked up.
  if (options.focus) {
    if (auto focused = focus_window(pane); !focused)
      QV_WARN(kTarget, "Failed to focus newly created tab: " + focused.error().to_string());
  }
  QV_INFO(kTarget, "Successfully opened WezTerm tab with ID: " + pane);
  return pane;
}

// `window` is read as a pane id, the kind of id open_tab() returns, and is turned into its tab
// before activation. Unlike set_tab_title(), a non-zero exit is an error here, since focusing is
// all the caller asked for.
MuxResult<void> WezTermMultiplexer::focus_tab(const WindowId& window) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "focus_tab", {"window", window});
  QV_INFO(kTarget, "Focusing WezTerm tab for pane: " + window);
  const std::string tab = QV_TRY(find_tab_for_pane_id(window));
  QV_DEBUG(kTarget, "Found tab ID " + tab + " for pane ID " + window);
  const auto run = run_cli(cli_command(heads::kActivateTab, {tab}));
  if (!run) {
    QV_ERROR(kTarget, "Failed to activate WezTerm tab '" + tab + "' for pane '" + window +
                          "': " + run.error().with_causes());
    return std::unexpected(
        MuxError::other("Failed to activate wezterm tab: " + run.error().with_causes()));
  }
  if (!run->succeeded) {
    QV_ERROR(kTarget, "WezTerm activate-tab failed for tab '" + tab + "' (pane '" + window +
                          "'): " + run->err);
    return std::unexpected(MuxError::command_failed("wezterm activate-tab failed: " + run->err));
  }
  QV_DEBUG(kTarget, "WezTerm tab '" + tab + "' focused for pane '" + window + "'");
  QV_INFO(kTarget, "Successfully focused WezTerm tab for pane: " + window);
  return {};
}

// A window is a tab in this backend, and the id handed back is that of the tab's first pane, which
// focus_window() accepts.
MuxResult<WindowId> WezTermMultiplexer::open_window(const WindowOptions& options) const {
  return open_tab(options);
}

// The window is ignored because the target pane alone says where to split; without a target the
// choice is left to wezterm. Returns the new pane's id.
MuxResult<PaneId> WezTermMultiplexer::split_pane(
    const std::optional<WindowId>& /*window*/, const std::optional<PaneId>& target,
    SplitDirection direction, std::optional<std::uint8_t> percent, const CommandOptions& options,
    std::optional<std::string_view> initial_command) const {
  // The direction describes the dividing line: a vertical one puts the new pane on the right, and
  // any other value puts it below.
  std::vector<std::string> arguments{direction == SplitDirection::Vertical ? "--right"
                                                                           : "--bottom"};
  // to_string() widens the 8-bit value to an integer, so 30 becomes "30" and not a single
  // character. The range is not checked here.
  if (percent)
    arguments.insert(arguments.end(), {"--percent", std::to_string(*percent)});
  if (target)
    arguments.insert(arguments.end(), {"--pane-id", *target});
  if (options.cwd != nullptr)
    arguments.insert(arguments.end(), {"--cwd", directory_text(*options.cwd)});
  // Added in every case, unlike in open_tab(): with no command and no environment the new pane
  // still gets "bash -l" as its program.
  auto start = QV_TRY(pane_start_arguments(options.env, initial_command));
  // Has to be the last addition, because the arguments begin with "--" and options placed behind
  // it would go to bash.
  std::ranges::move(start, std::back_inserter(arguments));

  const auto run = run_cli(cli_command(heads::kSplitPane, arguments));
  if (!run)
    return std::unexpected(
        MuxError::other("Failed to split wezterm pane: " + run.error().with_causes()));
  if (!run->succeeded)
    return std::unexpected(MuxError::command_failed("wezterm split-pane failed: " + run->err));
  return printed_pane_id(run->out, "split-pane");
}

// Types the command into a program already running in the pane, then enters it with a second run.
// Success means the text was delivered; nothing waits for the command or learns its exit status.
MuxResult<void> WezTermMultiplexer::run_command(const PaneId& pane, std::string_view command,
                                                const CommandOptions& /*options*/) const {
  const auto typed = run_cli(cli_command(heads::kSendTextNoPaste, {pane, std::string(command)}));
  if (!typed)
    return std::unexpected(
        MuxError::other("Failed to send command to wezterm: " + typed.error().with_causes()));
  // Returning here keeps the carriage return from entering whatever else stands on the pane's
  // input line.
  if (!typed->succeeded)
    return std::unexpected(MuxError::command_failed("wezterm send-text failed: " + typed->err));

  // Sent apart and as a paste, so that the line is entered rather than
  // pasted along with the command.
  const auto entered = run_cli(cli_command(heads::kSendText, {pane, "\r"}));
  if (!entered) {
    return std::unexpected(MuxError::other("Failed to send carriage return to wezterm: " +
                                           entered.error().with_causes()));
  }
  // Only logged, because the text has already been typed; the caller sees success although the
  // line may still be waiting at the prompt.
  if (!entered->succeeded)
    QV_WARN(kTarget, "WezTerm carriage return failed for pane '" + pane + "': " + entered->err);
  return {};
}

// The same typing step as in run_command() but without the carriage return, so the text is entered
// only if it brings its own line end.
MuxResult<void> WezTermMultiplexer::send_text(const PaneId& pane, std::string_view text) const {
  const auto run = run_cli(cli_command(heads::kSendTextNoPaste, {pane, std::string(text)}));
  if (!run)
    return std::unexpected(
        MuxError::other("Failed to send text to wezterm: " + run.error().with_causes()));
  if (!run->succeeded)
    return std::unexpected(MuxError::command_failed("wezterm send-text failed: " + run->err));
  return {};
}

MuxResult<void> WezTermMultiplexer::focus_window(const WindowId& window) const {
  return focus_tab(window);
}

// Takes the pane id straight to the tool, so one run is enough; focus_tab() needs a listing first
// because its command expects a tab.
MuxResult<void> WezTermMultiplexer::focus_pane(const PaneId& pane) const {
  const auto run = run_cli(cli_command(heads::kActivatePane, {pane}));
  if (!run)
    return std::unexpected(
        MuxError::other("Failed to activate wezterm pane: " + run.error().with_causes()));
  if (!run->succeeded)
    return std::unexpected(MuxError::command_failed("wezterm activate-pane failed: " + run->err));
  return {};
}

// The ids returned are tab numbers, the form list_panes() filters by.
MuxResult<std::vector<WindowId>> WezTermMultiplexer::list_windows(
    std::optional<std::string_view> title_substring) const {
  return list_tabs(title_substring);
}

// Reads the variable from this process's own environment and runs no command, so the id is not
// compared with the current listing. Without the variable the answer is an empty optional, not an
// error.
MuxResult<std::optional<PaneId>> WezTermMultiplexer::current_pane() const {
  if (const auto pane = utils::present_env("WEZTERM_PANE"))
    return PaneId(*pane);
  return std::nullopt;
}

// Builds on current_pane() and looks up the tab that holds that pane. Running outside a pane gives
// an empty result with no command run.
MuxResult<std::optional<WindowId>> WezTermMultiplexer::current_window() const {
  const auto pane = QV_TRY(current_pane());
  if (!pane)
    return std::nullopt;
  auto tab = find_tab_for_pane_id(*pane);
  // A lookup that fails, for example because the pane named in the environment is no longer
  // listed, is logged and treated as having no current window, so callers need not handle it as an
  // error.
  if (!tab) {
    QV_WARN(kTarget,
            "Failed to find tab for current pane '" + *pane + "': " + tab.error().to_string());
    return std::nullopt;
  }
  return std::move(*tab);
}

}  // namespace qv_mux::wezterm
