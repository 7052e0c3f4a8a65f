// The Vim backend: its probes, the one-shot run over a script file, and the
// operations as Vimscript lines.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "editor_script_lines.hpp"
#include "editor_version.hpp"
#include "exclusive_file.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_mux/editor_script_text.hpp"
#include "qv_mux/version_word.hpp"
#include "qv_mux/vim.hpp"
#include "qv_mux_core/backends.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_trace/trace.hpp"
#include "tool_run.hpp"

namespace qv_mux::vim {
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

constexpr std::string_view kTarget = "qv_mux::vim";
constexpr std::string_view kPaneId = "vim:pane:1";
constexpr std::string_view kWindowPrefix = "vim:";
constexpr std::string_view kSendTextRefusal =
    "Vim text sending requires buffer-specific implementation";
constexpr ::mode_t kScriptMode = S_IRUSR | S_IWUSR;

// The lines of the scripts; "{}" stands for one value written as a Vim
// string literal. Each value is handed to a function, never spliced into a
// command line: fnameescape() makes a title one file name of ":file". A
// command goes to the function that ":terminal" itself calls in each
// editor, because the command line of ":terminal" expands "%", "#" and
// "<cword>" in it and, inside ":execute", ends at a line feed.
//
// A directory goes to chdir() (":cd" of the current scope), written by
// directory_for_chdir(). Both ":cd" and chdir() replace "$NAME" in a
// directory by the variable's value, escaped or not, but never expand a
// value they put in. So every "$" of the directory is written
// "${QV_DOLLAR}", with QV_DOLLAR set to "$" for that one line. (":cd"
// itself expands its argument once more first, hence chdir().)
namespace lines {
constexpr std::string_view kNewTab = "tabnew";
constexpr std::string_view kNameBuffer = "execute 'file' fnameescape({})";
constexpr std::string_view kChangeDirectory =
    "let $QV_DOLLAR = '$' | call chdir({}) | unlet $QV_DOLLAR";
constexpr std::array<std::string_view, 6> kTerminal{
    "if has('nvim')", "  enew", "  call termopen({})", "else", "  call term_start({})", "endif",
};
constexpr std::string_view kSendToJob = "call chansend(b:terminal_job_id, {})";
}  // namespace lines

constexpr std::array<utils::SplitLine, 3> kSplitLines{{
    {SplitDirection::Horizontal, "split"},
    {SplitDirection::Vertical, "vsplit"},
    {SplitDirection::Auto, "split"},
}};

// The one-shot run closes every window it opened ("quit" alone leaves a
// second tab page or split open, and the editor then waits for input that
// never comes).
constexpr std::array<std::string_view, 4> kQuitArguments{"-c", "quit", "-c", "qall!"};

// `pattern` with its "{}" replaced by `value` as a Vim string literal.
std::string with_value(std::string_view pattern, std::string_view value) {
  return utils::with_literal(pattern, editor_text::vim_string_literal(value));
}

// `dir` as kChangeDirectory's chdir() must be given it to reach exactly
// that directory: each "$" written "${QV_DOLLAR}", and a relative directory
// with "./" in front, so that it is not looked for along 'cdpath' (nor does
// a leading "~" name a home directory).
std::string directory_for_chdir(const std::filesystem::path& dir) {
  std::string written = dir.is_absolute() ? "" : "./";
  for (const char c : qv_base::utf8_lossy(dir.native())) {
    if (c == '$') {
      written += "${QV_DOLLAR}";
    } else {
      written += c;
    }
  }
  return written;
}

std::filesystem::path temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? std::filesystem::path(dir) : "/tmp";
}

bool probe_passes(std::string_view program) {
  return utils::editor_version_output(program).has_value();
}

// The script file of one run: removed when the run is over, whatever its
// outcome.
class ScriptFile {
 public:
  ScriptFile(qv_platform::HostCalls& host, std::filesystem::path path)
      : host_(host), path_(std::move(path)) {}
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  ~ScriptFile() {
    if (auto removed = host_.unlink(path_); !removed)
      QV_WARN(kTarget, "Failed to remove vimscript file: " + removed.error().text());
  }

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  qv_platform::HostCalls& host_;
  std::filesystem::path path_;
};

}  // namespace

VimMultiplexer::VimMultiplexer(VimProgram program)
    : VimMultiplexer(program, qv_platform::posix_host_calls()) {}

VimMultiplexer::VimMultiplexer(VimProgram program, std::shared_ptr<qv_platform::HostCalls> host)
    : program_(program), host_(std::move(host)) {}

bool VimMultiplexer::any_editor_available() {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "is_available");
  QV_DEBUG(kTarget, "Checking Vim/Neovim availability");
  const bool nvim = probe_passes("nvim");
  const bool vim = probe_passes("vim");
  const bool available = nvim || vim;
  const auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  QV_DEBUG(kTarget, "Vim availability: " + flag(available) + " (nvim: " + flag(nvim) +
                        ", vim: " + flag(vim) + ")");
  return available;
}

MuxResult<VimMultiplexer> VimMultiplexer::create() {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "new");
  QV_DEBUG(kTarget, "Creating new Vim multiplexer");
  const bool nvim = probe_passes("nvim");
  if (!any_editor_available()) {
    QV_ERROR(kTarget, "Neither Vim nor Neovim are available");
    return std::unexpected(MuxError::not_available("Vim/Neovim"));
  }
  QV_INFO(kTarget,
          std::string("Vim multiplexer created successfully using ") + (nvim ? "Neovim" : "Vim"));
  return VimMultiplexer(nvim ? VimProgram::Neovim : VimProgram::Vim);
}

std::optional<std::string> VimMultiplexer::version_in(std::string_view version_output) {
  const auto line = utils::first_output_line(version_output);
  if (!line)
    return std::nullopt;
  for (std::string_view word : utils::unicode_words(*line)) {
    word.remove_prefix(std::min(word.find_first_not_of("vV"), word.size()));
    if (auto version = utils::first_numeric_word(word))
      return version;
  }
  return std::nullopt;
}

std::string_view VimMultiplexer::program_name() const noexcept {
  return use_neovim() ? "nvim" : "vim";
}

MuxResult<std::string> VimMultiplexer::run_vim_command(
    const std::vector<std::string>& arguments) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "run_vim_command");
  return utils::run_tool(kTarget, {.program = program_name(),
                                   .arguments = arguments,
                                   .shown_arguments = qv_base::quoted_list(arguments)});
}

MuxResult<void> VimMultiplexer::execute_vimscript(std::string_view script) const {
  QV_SPAN(span, qv_trace::Level::info, kTarget, "execute_vimscript");
  QV_DEBUG(kTarget, "Executing vimscript");
  auto created = utils::create_exclusive_file(
      *host_, temporary_directory(), [] { return ".tmp" + utils::random_alphanumerics(6); },
      kScriptMode);
  if (!created) {
    QV_ERROR(kTarget, "Failed to create temporary file: " + created.error().text());
    return std::unexpected(MuxError::other(created.error().text()));
  }
  const ScriptFile file(*host_, created->path);
  {
    const qv_base::UniqueFd fd = std::move(created->fd);
    if (auto written = host_->write_all(fd.get(), script); !written) {
      QV_ERROR(kTarget, "Failed to write vimscript to file: " + written.error().text());
      return std::unexpected(MuxError::other(written.error().text()));
    }
  }

  std::vector<std::string> arguments;
  if (use_neovim())
    arguments.emplace_back("--headless");
  arguments.insert(arguments.end(), {"-S", qv_base::utf8_lossy(file.path().native())});
  arguments.insert(arguments.end(), kQuitArguments.begin(), kQuitArguments.end());
  QV_TRY(run_vim_command(arguments));
  QV_INFO(kTarget, "Vimscript executed successfully");
  return {};
}

std::string_view VimMultiplexer::id() const {
  return qv_mux_core::backend_id(BackendKind::Vim);
}

bool VimMultiplexer::is_available() const {
  return any_editor_available();
}

std::optional<std::string> VimMultiplexer::version() const {
  const auto output = utils::editor_version_output("vim");
  return output ? version_in(*output) : std::nullopt;
}

MuxResult<WindowId> VimMultiplexer::open_window(const WindowOptions& options) const {
  const std::string title = utils::editor_window_title(options);
  std::vector<std::string> script{"", std::string(lines::kNewTab),
                                  with_value(lines::kNameBuffer, title)};
  if (options.cwd != nullptr) {
    script.push_back(with_value(lines::kChangeDirectory, directory_for_chdir(*options.cwd)));
  }
  QV_TRY(execute_vimscript(utils::terminated_lines(script)));
  return std::string(kWindowPrefix) + title;
}

MuxResult<PaneId> VimMultiplexer::split_pane(
    const std::optional<WindowId>& /*window*/, const std::optional<PaneId>& /*target*/,
    SplitDirection direction, std::optional<std::uint8_t> /*percent*/,
    const CommandOptions& /*options*/, std::optional<std::string_view> /*initial_command*/) const {
  QV_TRY(execute_vimscript(
      utils::terminated_lines({std::string(utils::split_line(kSplitLines, direction))})));
  return std::string(kPaneId);
}

MuxResult<void> VimMultiplexer::run_command(const PaneId& /*pane*/, std::string_view command,
                                            const CommandOptions& /*options*/) const {
  std::vector<std::string> script;
  for (const std::string_view line : lines::kTerminal)
    script.push_back(with_value(line, command));
  return execute_vimscript(utils::terminated_lines(script));
}

MuxResult<void> VimMultiplexer::send_text(const PaneId& /*pane*/, std::string_view text) const {
  if (!use_neovim())
    return std::unexpected(MuxError::not_available(kSendTextRefusal));
  return execute_vimscript(utils::terminated_lines({with_value(lines::kSendToJob, text)}));
}

MuxResult<void> VimMultiplexer::focus_window(const WindowId& /*window*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Vim, Operation::FocusWindow));
}

MuxResult<void> VimMultiplexer::focus_pane(const PaneId& /*pane*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Vim, Operation::FocusPane));
}

MuxResult<std::vector<WindowId>> VimMultiplexer::list_windows(
    std::optional<std::string_view> /*title_substring*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Vim, Operation::ListWindows));
}

MuxResult<std::vector<PaneId>> VimMultiplexer::list_panes(const WindowId& /*window*/) const {
  return std::unexpected(qv_mux_core::fixed_refusal(BackendKind::Vim, Operation::ListPanes));
}

}  // namespace qv_mux::vim
