// The Neovim backend: its probe, the one-shot headless run, and the
// operations as Lua chunks.

#include <algorithm>
#include <array>
#include <utility>

#include "editor_script_lines.hpp"
#include "editor_version.hpp"
#include "qv_base/try.hpp"
#include "qv_mux/editor_script_text.hpp"
#include "qv_mux/neovim.hpp"
#include "qv_mux/version_word.hpp"
#include "qv_mux_core/backends.hpp"
#include "qv_mux_core/types.hpp"
#include "qv_trace/trace.hpp"
#include "tool_run.hpp"

namespace qv_mux::neovim {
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

constexpr std::string_view kTarget = "qv_mux::neovim";
constexpr std::string_view kProgram = "nvim";
constexpr std::string_view kPaneId = "neovim:pane:1";
constexpr std::string_view kWindowPrefix = "neovim:";

// The lines of the chunks; "{}" stands for one value written as a Lua
// string literal. A value is only ever handed to a function:
// nvim_command() takes one command line, where vim.cmd() would run each
// line of a name holding a line feed as a command of its own, and
// fnameescape() makes the name one file name of ":file"; termopen() is what
// ":terminal" itself calls, without the command-line expansion of "%" and
// "#" in the command.
namespace lines {
constexpr std::string_view kNewTab = R"(vim.cmd("tabnew"))";
constexpr std::string_view kNameBuffer =
    R"(vim.api.nvim_command("file " .. vim.fn.fnameescape({})))";
constexpr std::string_view kTerminal = R"(vim.cmd("enew"); vim.fn.termopen({}))";
constexpr std::string_view kIfTerminal = "if vim.b.terminal_job_id then";
constexpr std::string_view kSendToJob = "    vim.fn.chansend(vim.b.terminal_job_id, {})";
constexpr std::string_view kEnd = "end";
}  // namespace lines

constexpr std::array<utils::SplitLine, 3> kSplitLines{{
    {SplitDirection::Horizontal, R"(vim.cmd("split"))"},
    {SplitDirection::Vertical, R"(vim.cmd("vsplit"))"},
    {SplitDirection::Auto, R"(vim.cmd("split"))"},
}};

// "quit" alone leaves a second tab page or split open, and a headless
// Neovim then never exits.
constexpr std::array<std::string_view, 4> kQuitArguments{"-c", "quit", "-c", "qall!"};

// `pattern` with its "{}" replaced by `value` as a Lua string literal.
std::string with_value(std::string_view pattern, std::string_view value) {
  return utils::with_literal(pattern, editor_text::lua_string_literal(value));
}

// A chunk of several lines: it begins and ends with a line feed.
std::string multi_line_chunk(const std::vector<std::string>& chunk_lines) {
  return "\n" + utils::terminated_lines(chunk_lines);
}

}  // namespace

bool NeovimMultiplexer::neovim_available() {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "is_available");
  QV_DEBUG(kTarget, "Checking Neovim availability");
  const bool available = utils::editor_version_output(kProgram).has_value();
  QV_DEBUG(kTarget, std::string("Neovim availability: ") + (available ? "true" : "false"));
  return available;
}

MuxResult<NeovimMultiplexer> NeovimMultiplexer::create() {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "new");
  QV_DEBUG(kTarget, "Creating new Neovim multiplexer");
  if (!neovim_available()) {
    QV_ERROR(kTarget, "Neovim is not available");
    return std::unexpected(MuxError::not_available("Neovim"));
  }
  QV_INFO(kTarget, "Neovim multiplexer created successfully");
  return NeovimMultiplexer();
}

std::optional<std::string> NeovimMultiplexer::version_in(std::string_view version_output) {
  const auto line = utils::first_output_line(version_output);
  if (!line)
    return std::nullopt;
  for (std::string_view word : utils::unicode_words(*line)) {
    if (word.starts_with('v'))
      return std::string(word.substr(std::min(word.find_first_not_of('v'), word.size())));
  }
  return std::nullopt;
}

MuxResult<void> NeovimMultiplexer::execute_lua(std::string_view chunk) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "execute_lua");
  QV_DEBUG(kTarget, "Executing Lua code in Neovim");
  std::string argument = "lua " + std::string(chunk);
  std::vector<std::string> arguments{"--headless", "-c"};
  arguments.push_back(std::move(argument));
  arguments.insert(arguments.end(), kQuitArguments.begin(), kQuitArguments.end());
  const std::string shown = R"(["--headless", "-c", "lua )" +
                            qv_mux_core::elided_command_form(chunk) +
                            R"(", "-c", "quit", "-c", "qall!"])";
  {
    QV_SPAN(run_span, qv_trace::Level::info, kTarget, "run_nvim_command");
    QV_TRY(utils::run_tool(
        kTarget,
        {.program = kProgram, .arguments = std::move(arguments), .shown_arguments = shown}));
  }
  QV_INFO(kTarget, "Lua code executed successfully");
  return {};
}

std::string_view NeovimMultiplexer::id() const {
  return qv_mux_core::backend_id(BackendKind::Neovim);
}

bool NeovimMultiplexer::is_available() const {
  return neovim_available();
}

std::optional<std::string> NeovimMultiplexer::version() const {
  const auto output = utils::editor_version_output(kProgram);
  return output ? version_in(*output) : std::nullopt;
}

MuxResult<WindowId> NeovimMultiplexer::open_window(const WindowOptions& options) const {
  const std::string title = utils::editor_window_title(options);
  QV_TRY(execute_lua(
      multi_line_chunk({std::string(lines::kNewTab), with_value(lines::kNameBuffer, title)})));
  return std::string(kWindowPrefix) + title;
}

MuxResult<PaneId> NeovimMultiplexer::split_pane(
    const std::optional<WindowId>& /*window*/, const std::optional<PaneId>& /*target*/,
    SplitDirection direction, std::optional<std::uint8_t> /*percent*/,
    const CommandOptions& /*options*/, std::optional<std::string_view> /*initial_command*/) const {
  QV_TRY(execute_lua(utils::split_line(kSplitLines, direction)));
  return std::string(kPaneId);
}

MuxResult<void> NeovimMultiplexer::run_command(const PaneId& /*pane*/, std::string_view command,
                                               const CommandOptions& /*options*/) const {
  return execute_lua(with_value(lines::kTerminal, command));
}

MuxResult<void> NeovimMultiplexer::send_text(const PaneId& /*pane*/, std::string_view text) const {
  return execute_lua(
      multi_line_chunk({std::string(lines::kIfTerminal), with_value(lines::kSendToJob, text),
                        std::string(lines::kEnd)}));
}

MuxResult<void> NeovimMultiplexer::focus_window(const WindowId& /*window*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Neovim, Operation::FocusWindow));
}

MuxResult<void> NeovimMultiplexer::focus_pane(const PaneId& /*pane*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Neovim, Operation::FocusPane));
}

MuxResult<std::vector<WindowId>> NeovimMultiplexer::list_windows(
    std::optional<std::string_view> /*title_substring*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Neovim, Operation::ListWindows));
}

MuxResult<std::vector<PaneId>> NeovimMultiplexer::list_panes(const WindowId& /*window*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Neovim, Operation::ListPanes));
}

}  // namespace qv_mux::neovim
