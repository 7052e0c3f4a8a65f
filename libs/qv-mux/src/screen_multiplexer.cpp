// The window, pane and typing operations of the GNU Screen backend.

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/command_text.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/screen.hpp"
#include "qv_trace/trace.hpp"
#include "screen_steps.hpp"

namespace qv_mux::screen {
namespace {

using internal::kBackendId;
using internal::kTarget;
using qv_mux_core::CommandOptions;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;

// Windows opened without a title share this name, so a second such request that brings no command
// finds the first window and reuses it.
constexpr std::string_view kDefaultTitle = "qv-task";
constexpr std::string_view kFallbackFocusSession = "qv";

// How each direction splits the region and which way the new region lies.
struct SplitWay {
  SplitDirection direction;
  // Serves the log messages only; the split itself is governed by the other fields.
  std::string_view name;
  const internal::Step* split;
  std::string_view focus;
};

// Each SplitDirection value needs an entry here, because split_way dereferences the result of its
// search without testing it. Auto behaves exactly like Horizontal.
constexpr std::array<SplitWay, 3> kSplitWays{{
    {SplitDirection::Horizontal, "horizontal", &internal::kSplitBelow, "down"},
    {SplitDirection::Vertical, "vertical", &internal::kSplitBeside, "right"},
    {SplitDirection::Auto, "horizontal", &internal::kSplitBelow, "down"},
}};

const SplitWay& split_way(SplitDirection direction) {
  return *std::ranges::find(kSplitWays, direction, &SplitWay::direction);
}

std::string directory_text(const std::filesystem::path& dir) {
  return qv_base::utf8_lossy(dir.native());
}

// What a new window created by open_window runs under "sh -c".
std::string window_start_command(const WindowOptions& options, std::string_view init_command) {
  // With the directory `/tmp/a b` and the command `make` the result is `cd -- '/tmp/a b' && make`.
  // The "--" keeps a name that starts with a dash from being read as an option, and "&&" keeps the
  // command from starting in another directory when the change fails.
  if (options.cwd == nullptr)
    return std::string(init_command);
  return "cd -- " + utils::shell_single_quote(directory_text(*options.cwd)) + " && " +
         std::string(init_command);
}

// What split_pane types into its new window: a login bash running the
// command (in the directory), quoted for bash here and escaped for screen
// when it is sent, so that both hand it on intact.
std::string split_start_text(const CommandOptions& options,
                             std::optional<std::string_view> initial_command) {
  // A directory without a command still starts bash there, so the window keeps an interactive
  // shell. The command `make` without a directory gives `bash -lc 'make'`. The line feed at the
  // end is what makes the waiting shell run the typed line.
  std::string inner;
  if (options.cwd != nullptr) {
    QV_DEBUG(kTarget, "Setting working directory for pane", {"cwd", directory_text(*options.cwd)});
    inner = "cd " + utils::shell_single_quote(directory_text(*options.cwd)) + " && " +
            std::string(initial_command.value_or("bash"));
  } else if (initial_command) {
    inner = std::string(*initial_command);
  } else {
    return "bash\n";
  }
  return "bash -lc " + utils::shell_single_quote(inner) + "\n";
}

// The window a typed text goes to: the pane when it is a window number,
// else the session's current window.
internal::Where typing_target(const std::string& session, const PaneId& pane) {
  internal::Where where{.session = session};
  // An id such as `12.dev:screen`, which split_pane returns when it cannot tell the new window's
  // number, is not all digits and therefore takes the fallback.
  if (internal::is_digits(pane))
    where.window = pane;
  return where;
}

// The shared body of run_command and send_text. Callers pass the text raw, as escaping for screen
// happens when the step's arguments are built. The unchecked run is used so that a nonzero status
// can be logged and reported here with screen's standard error.
MuxResult<void> stuff(const internal::Step& step, const PaneId& pane, std::string_view text) {
  const std::string session = internal::session_or_empty();
  const utils::CommandOutput output =
      QV_TRY(internal::run(step, typing_target(session, pane), {text}));
  if (!internal::succeeded(output)) {
    const std::string standard_error = qv_base::utf8_lossy(output.standard_error);
    QV_ERROR(kTarget, "Screen stuff command failed", {"stderr", standard_error});
    return std::unexpected(MuxError::command_failed("screen stuff failed: " + standard_error));
  }
  return {};
}

// `text` up to its first Unicode white space.
std::string_view leading_word(std::string_view text) {
  // Advances by whole code points, so a multi-byte white-space character ends the word without a
  // sequence being cut in two. Text without white space is returned whole, and text that begins
  // with it gives an empty view. The result points into `text` and must not outlive it.
  std::size_t end = 0;
  while (end < text.size()) {
    const qv_base::Utf8Step step = qv_base::decode_utf8_step(text.substr(end));
    if (qv_base::is_unicode_white_space(step.code_point))
      break;
    end += step.length;
  }
  return text.substr(0, end);
}

// Serves both the pane and the window lookup, because one window number stands for both here.
// Screen sets WINDOW for the programs it starts in a window, so the value names the window this
// process was started in, which need not be the one on display. An empty value counts as unset.
std::optional<std::string> window_variable(std::string_view detected_event) {
  const auto window = utils::present_env("WINDOW");
  if (!window || window->empty()) {
    QV_DEBUG(kTarget, "Not running inside a Screen session or window");
    return std::nullopt;
  }
  QV_DEBUG(kTarget, detected_event, {"window", *window});
  return std::string(*window);
}

}  // namespace

// Stores the addresses of both arguments, so the clock and the layout guard must outlive the
// multiplexer.
ScreenMultiplexer::ScreenMultiplexer(qv_base::Clock& clock, ScreenLayoutOnce& layout_once)
    : clock_(&clock), layout_once_(&layout_once) {}

MuxResult<ScreenMultiplexer> ScreenMultiplexer::create(qv_base::Clock& clock) {
  QV_DEBUG(kTarget, "Checking GNU Screen availability");
  const utils::CommandOutput output = QV_TRY(internal::run(internal::kVersion, {}));
  // A screen that could not be run at all has already returned its own error above; this branch
  // handles one that ran and ended with a nonzero status.
  if (!internal::succeeded(output)) {
    QV_WARN(kTarget, "GNU Screen is not available or failed version check");
    return std::unexpected(MuxError::not_available(kBackendId));
  }
  QV_INFO(kTarget, "GNU Screen multiplexer initialized successfully");
  return ScreenMultiplexer(clock);
}

std::optional<std::string> ScreenMultiplexer::resolve_current_pane() {
  return window_variable("Current pane detected");
}

std::optional<std::string> ScreenMultiplexer::resolve_current_window() {
  return window_variable("Current window detected");
}

std::string_view ScreenMultiplexer::id() const {
  return kBackendId;
}

// Repeats the version query on each call and folds both a failed run and a nonzero status into
// false.
bool ScreenMultiplexer::is_available() const {
  const auto output = internal::run(internal::kVersion, {});
  const bool available = output && internal::succeeded(*output);
  QV_DEBUG(kTarget, "GNU Screen availability check", {"available", available});
  return available;
}

// Takes the word after the first "version " in the output, so `Screen version 5.0 (GNU)` gives
// `5.0`. A failed run, output without that marker or a marker with no word directly behind it
// gives an empty result.
std::optional<std::string> ScreenMultiplexer::version() const {
  const auto output = internal::run(internal::kVersion, {});
  if (!output || !internal::succeeded(*output))
    return std::nullopt;
  const std::string text = qv_base::utf8_lossy(output->standard_output);
  constexpr std::string_view kMarker = "version ";
  const std::size_t start = text.find(kMarker);
  if (start == std::string::npos)
    return std::nullopt;
  const std::string_view after = std::string_view(text).substr(start + kMarker.size());
  const std::string_view word = leading_word(after);
  if (word.empty())
    return std::nullopt;
  return std::string(word);
}

// Reuses or creates a window and returns its title as the id. Ids from here are therefore titles,
// whereas split_pane returns a window number when it can determine one.
MuxResult<WindowId> ScreenMultiplexer::open_window(const WindowOptions& options) const {
  layout_once_->run(&ScreenMultiplexer::init_quorvel_screen_layout);
  const std::string session = internal::session_or_empty();
  const std::string title(options.title.value_or(kDefaultTitle));
  QV_DEBUG(kTarget, "Opening window in Screen session", {"session", session}, {"title", title});

  // A window of that very title is one this backend made before; one whose
  // title merely contains it ("qv-task-10" for "qv-task-1") is another. A
  // window asked to run a command is always new, or the command never runs.
  if (!options.init_command) {
    // A listing that fails is treated like one without a match: the error is dropped and a new
    // window is created.
    if (const auto existing = list_windows(title);
        existing && std::ranges::find(*existing, title) != existing->end()) {
      QV_INFO(kTarget, "Window already exists, reusing", {"title", title});
      return title;
    }
  }

  QV_DEBUG(kTarget, "Creating new task layout", {"title", title});
  // The layout is best effort. A run that fails is only logged, a nonzero status is not looked at,
  // and the window is created in either case.
  if (const auto layout = internal::run(internal::kLayoutNewTask, {.session = session}, {title});
      !layout) {
    QV_DEBUG(kTarget, "Screen layout creation did not complete",
             {"error", layout.error().to_string()});
  }

  // This step does decide the outcome, so both forms are checked. The running form fills two
  // slots, the title and the shell command, and the plain form fills only the title.
  const auto created =
      options.init_command
          ? internal::run_checked(internal::kNewWindowRunning, {.session = session},
                                  {title, window_start_command(options, *options.init_command)})
          : internal::run_checked(internal::kNewWindow, {.session = session}, {title});
  if (!created) {
    QV_DEBUG(kTarget, "Screen window creation did not complete",
             {"error", created.error().to_string()});
    return std::unexpected(created.error());
  }
  QV_INFO(kTarget, "Window opened successfully", {"title", title});
  return title;
}

// Selects the given window, splits the region, moves the focus to the new region, creates a shell
// there and types the start command into it. The order matters: a fresh region is empty and a new
// window appears in the focused region, so the focus step has to lie between the split and the
// creation.
MuxResult<PaneId> ScreenMultiplexer::split_pane(const std::optional<WindowId>& window,
                                                const std::optional<PaneId>& /*target*/,
                                                SplitDirection direction,
                                                std::optional<std::uint8_t> /*percent*/,
                                                const CommandOptions& options,
                                                std::optional<std::string_view> initial_cmd) const {
  const std::string session = internal::session_or_empty();
  const internal::Where in_session{.session = session};
  if (window) {
    const utils::CommandOutput selected =
        QV_TRY(internal::run(internal::kSelectSplitWindow, in_session, {*window}));
    // The window is only a preference: when screen refuses the selection, the split goes on in the
    // current window. A selection that cannot be run at all has already ended the call.
    if (!internal::succeeded(selected)) {
      QV_DEBUG(kTarget,
               "Screen window selection returned non-success status; splitting current window",
               {"stderr", qv_base::trim_unicode(qv_base::utf8_lossy(selected.standard_error))});
    }
  } else {
    QV_DEBUG(kTarget, "No window specified for GNU Screen split operation");
  }

  const SplitWay& way = split_way(direction);
  QV_DEBUG(kTarget, "Splitting pane in Screen session", {"direction", way.name});
  QV_DEBUG(kTarget, "Executing split command", {"direction", way.name});
  // The split and the focus change are both checked, because going on after a failure would put
  // the new shell into a region that is already in use.
  QV_TRY(internal::run_checked(*way.split, in_session));
  QV_TRY(internal::run_checked(internal::kFocusSplitRegion, in_session, {way.focus}));

  // The new window is found by comparing the window numbers before and after its creation: {0, 1}
  // followed by {0, 1, 2} leaves 2. The snapshots must enclose the creation step. Their ordering
  // is by text, with "10" before "2", which suits the set difference because both sets are ordered
  // alike.
  const std::set<std::string> before = window_numbers();
  QV_TRY(internal::run_checked(internal::kCreateSplitShell, in_session));
  const std::set<std::string> after = window_numbers();
  std::vector<std::string> added;
  std::ranges::set_difference(after, before, std::back_inserter(added));
  std::optional<std::string> new_window;
  // Just one added number identifies the window. If another window opened in the meantime, or no
  // difference showed, the number stays unknown and the fallbacks below apply.
  if (added.size() == 1)
    new_window = std::move(added.front());

  // Without the new window's number the text goes to the current window,
  // which the new window has just become.
  internal::Where typed_into = in_session;
  if (new_window)
    typed_into.window = *new_window;
  QV_TRY(internal::run_checked(internal::kStuffSplitCommand, typed_into,
                               {split_start_text(options, initial_cmd)}));

  // For session `12.dev` the fallback id is `12.dev:screen`. As it is not all digits, later typing
  // into this pane goes to the session's current window, and focus_pane refuses it.
  PaneId pane = new_window ? *new_window : session + ":screen";
  QV_INFO(kTarget, "Pane split successfully", {"pane", pane});
  return pane;
}

// Adds the line feed that makes the pane's shell run the line, so `cmd` is given without one.
MuxResult<void> ScreenMultiplexer::run_command(const PaneId& pane, std::string_view cmd,
                                               const CommandOptions& /*options*/) const {
  QV_DEBUG(kTarget, "Running command in pane", {"pane", pane});
  QV_TRY(stuff(internal::kStuffCommand, pane, std::string(cmd) + "\n"));
  QV_INFO(kTarget, "Command executed successfully", {"pane", pane});
  return {};
}

// Adds no line feed, so a line typed this way stays unsubmitted at a prompt unless the text brings
// its own.
MuxResult<void> ScreenMultiplexer::send_text(const PaneId& pane, std::string_view text) const {
  QV_DEBUG(kTarget, "Sending text to pane", {"pane", pane});
  QV_TRY(stuff(internal::kStuffText, pane, text));
  QV_INFO(kTarget, "Text sent successfully", {"pane", pane});
  return {};
}

// `window` may be a title, as open_window returns it, or a window number, as focus_pane passes it
// on; both go to the same selection step.
MuxResult<void> ScreenMultiplexer::focus_window(const WindowId& window) const {
  QV_DEBUG(kTarget, "Focusing window (selecting in screen)", {"window", window});
  std::string session;
  // STY is set by screen inside its sessions. A process started elsewhere has none, and the fixed
  // session name gives the selection a target there.
  if (const auto sty = utils::present_env("STY")) {
    session = *sty;
  } else {
    QV_WARN(kTarget, "STY environment variable not set, assuming session 'qv'");
    session = kFallbackFocusSession;
  }
  const utils::CommandOutput output =
      QV_TRY(internal::run(internal::kSelectWindow, {.session = session}, {window}));
  if (!internal::succeeded(output)) {
    const std::string standard_error = qv_base::utf8_lossy(output.standard_error);
    QV_ERROR(kTarget, "Screen window selection failed", {"stderr", standard_error});
    return std::unexpected(
        MuxError::command_failed("screen window selection failed: " + standard_error));
  }
  QV_INFO(kTarget, "Window focused successfully", {"window", window});
  return {};
}

// A pane is reached through its window, so only a window number can be focused; the fallback id
// from split_pane ends in the error below.
MuxResult<void> ScreenMultiplexer::focus_pane(const PaneId& pane) const {
  if (internal::is_digits(pane))
    return focus_window(pane);
  QV_DEBUG(kTarget, "Focus pane not available in GNU Screen for this pane id", {"pane", pane});
  return std::unexpected(MuxError::not_available(kBackendId));
}

// Answers with an error and not an empty list, so a caller can tell "cannot be listed" from "has
// no panes".
MuxResult<std::vector<PaneId>> ScreenMultiplexer::list_panes(const WindowId& /*window*/) const {
  QV_DEBUG(kTarget, "List panes not available in GNU Screen");
  return std::unexpected(MuxError::not_available(kBackendId));
}

// Outside screen the result is a success holding an empty optional, not an error; current_window
// behaves the same way.
MuxResult<std::optional<PaneId>> ScreenMultiplexer::current_pane() const {
  return resolve_current_pane();
}

MuxResult<std::optional<WindowId>> ScreenMultiplexer::current_window() const {
  return resolve_current_window();
}

}  // namespace qv_mux::screen
