// The Emacs backend: its probe, the emacsclient run, and the operations as
// Lisp forms.

#include <array>
#include <utility>

#include "editor_script_lines.hpp"
#include "editor_version.hpp"
#include "qv_base/try.hpp"
#include "qv_mux/editor_script_text.hpp"
#include "qv_mux/emacs.hpp"
#include "qv_mux/version_word.hpp"
#include "qv_mux_core/backends.hpp"
#include "qv_trace/trace.hpp"
#include "tool_run.hpp"

namespace qv_mux::emacs {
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

constexpr std::string_view kTarget = "qv_mux::emacs";
constexpr std::string_view kClient = "emacsclient";
// Every split answers with this same id; run_command and send_text ignore the pane they are given
// and act on what Emacs has selected.
constexpr std::string_view kPaneId = "emacs:pane:1";
// kFrameNames spells this prefix out again in its format string; the two must agree, or listed ids
// would not match those from open_window.
constexpr std::string_view kWindowPrefix = "emacs:";

// The lines of the forms; "{}" stands for one value written as a Lisp
// string literal.
namespace lines {
// Several lines leave parentheses open for a later line or for multi_line_form to close, so a line
// cannot be moved alone.
constexpr std::string_view kProgn = "(progn";
constexpr std::string_view kNewFrame = "  (select-frame (make-frame '((name . {}))))";
// A buffer of that name may exist already (the default title is the same
// for every window this process opens): Emacs then picks a free one.
constexpr std::string_view kRenameBuffer = "  (rename-buffer {} t)";
constexpr std::string_view kOneWindow = "  (delete-other-windows)";
constexpr std::string_view kNewVterm = "  (vterm t)";
constexpr std::string_view kOtherWindow = "  (other-window 1)";
constexpr std::string_view kVterm = "  (vterm)";
constexpr std::string_view kType = "  (vterm-send-string {})";
constexpr std::string_view kReturn = "  (vterm-send-return)";
// The evaluation runs in the server's own buffer, not in the one the
// selected window shows.
constexpr std::string_view kInSelectedBuffer =
    "(with-current-buffer (window-buffer (selected-window))";
constexpr std::string_view kRequireVterm =
    R"(  (unless (derived-mode-p 'vterm-mode) (error "The selected window shows no vterm: %s" (buffer-name))))";
constexpr std::string_view kFindFrame =
    "(let ((frame (car (seq-filter (lambda (f) (string= {} (frame-parameter f 'name))) "
    "(frame-list)))))";
constexpr std::string_view kWhenFrame = "  (when frame";
constexpr std::string_view kSelectFrame = "    (select-frame frame)))";
constexpr std::string_view kFrameNames =
    R"((mapcar (lambda (f) (format "emacs:%s" (frame-parameter f 'name))))";
constexpr std::string_view kFilterFrames = "        (seq-filter {} (frame-list)))";
constexpr std::string_view kEveryFrame = "(lambda (f) t)";
constexpr std::string_view kNameContains =
    "(lambda (f) (string-match-p (regexp-quote {}) (frame-parameter f 'name)))";
}  // namespace lines

// Emacs puts windows one above the other with -below and side by side with -right. The first row
// is also the fallback of split_line.
constexpr std::array<utils::SplitLine, 3> kSplitForms{{
    {SplitDirection::Horizontal, "(split-window-below)"},
    {SplitDirection::Vertical, "(split-window-right)"},
    {SplitDirection::Auto, "(split-window-below)"},
}};

// `pattern` with its "{}" replaced by `value`, written as a Lisp string
// literal unless it is `Lisp` code already.
enum class ValueKind : std::uint8_t { Text, Lisp };
std::string with_value(std::string_view pattern, std::string_view value,
                       ValueKind kind = ValueKind::Text) {
  // The conditional yields a view, for Text one of a temporary string that lives to the end of
  // this statement; with_literal has built its own string by then.
  return utils::with_literal(
      pattern, kind == ValueKind::Text ? editor_text::elisp_string_literal(value) : value);
}

// A form of several lines: it begins and ends with a line feed; `closing`
// parentheses end its last line.
std::string multi_line_form(std::vector<std::string> form_lines, std::string_view closing = "") {
  // form_lines must not be empty. The lines "(progn" and "  (vterm)" with ")" become "\n(progn\n
  // (vterm))\n".
  form_lines.back() += closing;
  return "\n" + utils::terminated_lines(form_lines);
}

}  // namespace

EmacsMultiplexer::EmacsMultiplexer() {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "new");
  QV_INFO(kTarget, "Initializing Emacs multiplexer");
}

// Only the first line is looked at, so numbers in the lines below it cannot be taken for the
// version.
std::optional<std::string> EmacsMultiplexer::version_in(std::string_view version_output) {
  const auto line = utils::first_output_line(version_output);
  return line ? utils::first_numeric_word(*line) : std::nullopt;
}

// Has the Emacs server evaluate one form and returns what emacsclient prints. The form is a single
// argument, line feeds included; the log gets an elided version, as the form can hold a typed
// command.
MuxResult<std::string> EmacsMultiplexer::execute_elisp(std::string_view form) const {
  return utils::run_tool(
      kTarget, {.program = kClient,
                .arguments = {"-e", std::string(form)},
                .shown_arguments = R"(["-e", )" + qv_mux_core::elided_command_form(form) + "]"});
}

std::string_view EmacsMultiplexer::id() const {
  return qv_mux_core::backend_id(BackendKind::Emacs);
}

// Probes emacs itself and not emacsclient, so true means that the editor runs, not that a server
// is there to answer the operations.
bool EmacsMultiplexer::is_available() const {
  QV_DEBUG(kTarget, "Checking if Emacs is available");
  const bool available = utils::editor_version_output("emacs").has_value();
  QV_DEBUG(kTarget, available ? "Emacs is available" : "Emacs is not available");
  return available;
}

std::optional<std::string> EmacsMultiplexer::version() const {
  const auto output = utils::editor_version_output("emacs");
  return output ? version_in(*output) : std::nullopt;
}

// Title "build" names the frame "build" and gives the id "emacs:build", which focus_window turns
// back into the frame name.
MuxResult<WindowId> EmacsMultiplexer::open_window(const WindowOptions& options) const {
  const std::string title = utils::editor_window_title(options);
  std::vector<std::string> form{std::string(lines::kProgn), with_value(lines::kNewFrame, title),
                                with_value(lines::kRenameBuffer, title),
                                std::string(lines::kOneWindow)};
  // The first agent of a task starts in its window: without this the
  // frame would stay empty.
  if (options.init_command) {
    // Added before multi_line_form runs, since the closing parenthesis has to land on whichever
    // line is last.
    form.insert(form.end(),
                {std::string(lines::kNewVterm), with_value(lines::kType, *options.init_command),
                 std::string(lines::kReturn)});
  }
  QV_TRY(execute_elisp(multi_line_form(std::move(form), ")")));
  return std::string(kWindowPrefix) + title;
}

// Only the direction counts here. Emacs keeps the old window selected, which is why run_command
// first moves on by one window.
MuxResult<PaneId> EmacsMultiplexer::split_pane(
    const std::optional<WindowId>& /*window*/, const std::optional<PaneId>& /*target*/,
    SplitDirection direction, std::optional<std::uint8_t> /*percent*/,
    const CommandOptions& /*options*/, std::optional<std::string_view> /*initial_command*/) const {
  QV_TRY(execute_elisp(utils::split_line(kSplitForms, direction)));
  return std::string(kPaneId);
}

// The command is typed into a vterm in the next window, followed by a return; success says only
// that Emacs evaluated the form, not how the command ended.
MuxResult<void> EmacsMultiplexer::run_command(const PaneId& /*pane*/, std::string_view command,
                                              const CommandOptions& /*options*/) const {
  QV_TRY(execute_elisp(multi_line_form(
      {std::string(lines::kProgn), std::string(lines::kOtherWindow), std::string(lines::kVterm),
       with_value(lines::kType, command), std::string(lines::kReturn)},
      ")")));
  return {};
}

// Unlike run_command this stays in the selected window, whose buffer has to be a vterm already. A
// return follows, so the text is submitted.
MuxResult<void> EmacsMultiplexer::send_text(const PaneId& /*pane*/, std::string_view text) const {
  QV_TRY(execute_elisp(
      multi_line_form({std::string(lines::kInSelectedBuffer), std::string(lines::kRequireVterm),
                       with_value(lines::kType, text), std::string(lines::kReturn)},
                      ")")));
  return {};
}

// An id without the prefix is taken as the frame name itself. With no such frame the form selects
// nothing and the call still succeeds.
MuxResult<void> EmacsMultiplexer::focus_window(const WindowId& window) const {
  std::string_view name = window;
  if (name.starts_with(kWindowPrefix))
    name.remove_prefix(kWindowPrefix.size());
  // No closing argument: the last line already ends the when and the let.
  QV_TRY(execute_elisp(
      multi_line_form({with_value(lines::kFindFrame, name), std::string(lines::kWhenFrame),
                       std::string(lines::kSelectFrame)})));
  return {};
}

MuxResult<void> EmacsMultiplexer::focus_pane(const PaneId& /*pane*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Emacs, Operation::FocusPane));
}

MuxResult<std::vector<WindowId>> EmacsMultiplexer::list_windows(
    std::optional<std::string_view> title_substring) const {
  // A substring is quoted twice: as a Lisp literal here, and by regexp-quote when the form runs,
  // so the dot in "a.b" matches only a dot.
  const std::string predicate = title_substring ? with_value(lines::kNameContains, *title_substring)
                                                : std::string(lines::kEveryFrame);
  // The predicate is code by now, so it goes in as Lisp; quoting it again would hand seq-filter a
  // string.
  const std::string printed = QV_TRY(execute_elisp(
      multi_line_form({std::string(lines::kFrameNames),
                       with_value(lines::kFilterFrames, predicate, ValueKind::Lisp)})));
  // Two frames print as ("emacs:build" "emacs:docs"); no match prints as nil, which reads as an
  // empty list and not as an error.
  auto windows = editor_text::read_printed_string_list(printed);
  if (!windows) {
    return std::unexpected(MuxError::other("Failed to read the frame names Emacs printed: " +
                                           windows.error().with_causes()));
  }
  return std::move(*windows);
}

MuxResult<std::vector<PaneId>> EmacsMultiplexer::list_panes(const WindowId& /*window*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Emacs, Operation::ListPanes));
}

}  // namespace qv_mux::emacs
