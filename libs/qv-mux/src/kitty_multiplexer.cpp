// The kitty backend's Multiplexer operations, each one "kitty @" command
// (two for a focused new window) built from the argument heads below.

#include <array>
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kitty_internal.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_core/agent_executor.hpp"
#include "qv_mux/environment.hpp"
#include "qv_mux/kitty.hpp"
#include "qv_mux/probe.hpp"
#include "qv_mux/version_word.hpp"
#include "qv_trace/trace.hpp"

namespace qv_mux::kitty {
namespace {

using internal::kBackendId;
using qv_core::agent_executor::AgentExecutor;
using qv_mux_core::CommandOptions;
using qv_mux_core::EnvVar;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;
using qv_mux_core::WindowOptions;

// The fixed start of each remote-control command.
namespace heads {
using Head = std::span<const std::string_view>;
constexpr std::array<std::string_view, 3> kLaunchTab{"launch", "--type", "tab"};
constexpr std::array<std::string_view, 4> kLaunchWindow{"launch", "--type", "window", "--location"};
constexpr std::array<std::string_view, 2> kSendText{"send-text", "--match"};
constexpr std::array<std::string_view, 2> kFocusWindow{"focus-window", "--match"};
// What a new window runs its initial command with; "--hold" keeps the
// window open once the command has ended.
constexpr std::array<std::string_view, 4> kRunHeld{"--hold", "--", "bash", "-c"};
}  // namespace heads

constexpr std::string_view kEmptyLaunch = "kitty @ launch returned empty window ID";
constexpr auto kRunCommandPause = std::chrono::milliseconds(100);

class Arguments {
 public:
  explicit Arguments(heads::Head head) { append(head); }

  Arguments& append(heads::Head words) {
    for (const std::string_view word : words)
      list_.emplace_back(word);
    return *this;
  }
  Arguments& add(std::string_view word) {
    list_.emplace_back(word);
    return *this;
  }
  Arguments& option(std::string_view name, std::string_view value) { return add(name).add(value); }
  // "--match id:<window>": kitty's address of one window.
  Arguments& match(std::string_view window) { return add("id:" + std::string(window)); }

  [[nodiscard]] std::span<const std::string> list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

std::string directory_text(const std::filesystem::path& dir) {
  return qv_base::utf8_lossy(dir.native());
}

// kitty expands "$NAME" in an "--env" value from its own environment; "$$"
// is its literal "$", so a value reaches the command exactly as given.
std::string literal_env_value(std::string_view value) {
  std::string literal;
  for (const char c : value) {
    if (c == '$')
      literal += '$';
    literal += c;
  }
  return literal;
}

// kitty reads send-text's argument as the body of a Python string literal:
// backslash escapes are decoded, a quote can end it and a raw carriage
// return turns into a line feed. Escaping those four makes kitty type the
// text byte for byte.
std::string literal_typed_text(std::string_view text) {
  std::string literal;
  for (const char c : text) {
    switch (c) {
      case '\\':
        literal += "\\\\";
        break;
      case '\'':
        literal += "\\'";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\0':
        literal += "\\x00";
        break;
      default:
        literal += c;
    }
  }
  return literal;
}

// The parts of a new window that open_window and split_pane share: its
// directory, environment and what it runs.
void add_window_start(Arguments& arguments, const std::filesystem::path* cwd,
                      std::optional<std::span<const EnvVar>> env,
                      std::optional<std::string_view> initial_command) {
  if (cwd != nullptr)
    arguments.option("--cwd", directory_text(*cwd));
  for (const auto& [name, value] : env.value_or(std::span<const EnvVar>{}))
    arguments.option("--env", name + "=" + literal_env_value(value));
  if (initial_command)
    arguments.append(heads::kRunHeld).add(*initial_command);
}

MuxResult<std::string> printed_window_id(std::string_view output) {
  std::string id(qv_base::trim_unicode(output));
  if (id.empty())
    return std::unexpected(MuxError::command_failed(std::string(kEmptyLaunch)));
  return id;
}

std::optional<utils::CommandOutput> version_probe() {
  return utils::successful_probe_output(internal::kitty_program({"--version"}));
}

}  // namespace

std::string_view KittyMultiplexer::id() const {
  return kBackendId;
}

bool KittyMultiplexer::is_available() const {
  return version_probe().has_value() && check_configuration().has_value();
}

std::optional<std::string> KittyMultiplexer::version() const {
  const auto output = version_probe();
  if (!output)
    return std::nullopt;
  return utils::first_numeric_word(qv_base::utf8_lossy(output->standard_output));
}

MuxResult<WindowId> KittyMultiplexer::open_window(const WindowOptions& options) const {
  Arguments arguments(heads::kLaunchTab);
  if (options.title)
    arguments.option("--title", *options.title);
  // The first window starts its agent itself, with its environment, as a
  // split does: a launch naming no program would leave a bare shell.
  add_window_start(arguments, options.cwd, options.env, options.init_command);
  const std::string output = QV_TRY(run_kitty_command(arguments.list()));
  WindowId window = QV_TRY(printed_window_id(output));
  if (options.focus)
    QV_TRY(focus_window(window));
  return window;
}

MuxResult<PaneId> KittyMultiplexer::split_pane(
    const std::optional<WindowId>& window, const std::optional<PaneId>& target,
    SplitDirection direction, std::optional<std::uint8_t> /*percent*/,
    const CommandOptions& options, std::optional<std::string_view> initial_command) const {
  Arguments arguments(heads::kLaunchWindow);
  arguments.add(direction == SplitDirection::Vertical ? "vsplit" : "hsplit");
  if (const auto& over = target ? target : window)
    arguments.add("--match").match(*over);
  add_window_start(arguments, options.cwd, options.env, initial_command);
  const std::string output = QV_TRY(run_kitty_command(arguments.list()));
  return printed_window_id(output);
}

MuxResult<void> KittyMultiplexer::run_command(const PaneId& pane, std::string_view command,
                                              const CommandOptions& options) const {
  // The directory is one shell word: a space or quote in its name must not
  // change the command that runs.
  std::string line = options.cwd == nullptr
                         ? std::string(command)
                         : "cd " + AgentExecutor::shell_escape(directory_text(*options.cwd)) +
                               " && " + std::string(command);
  clock_->sleep_for(kRunCommandPause);
  line += '\r';
  QV_TRY(run_kitty_command(
      Arguments(heads::kSendText).match(pane).add(literal_typed_text(line)).list()));
  return {};
}

MuxResult<void> KittyMultiplexer::send_text(const PaneId& pane, std::string_view text) const {
  QV_TRY(run_kitty_command(
      Arguments(heads::kSendText).match(pane).add(literal_typed_text(text)).list()));
  return {};
}

MuxResult<void> KittyMultiplexer::focus_window(const WindowId& window) const {
  QV_TRY(run_kitty_command(Arguments(heads::kFocusWindow).match(window).list()));
  return {};
}

MuxResult<void> KittyMultiplexer::focus_pane(const PaneId& pane) const {
  return focus_window(pane);
}

MuxResult<std::vector<WindowId>> KittyMultiplexer::list_windows(
    std::optional<std::string_view> title_substring) const {
  std::vector<WindowId> windows;
  for (KittyWindowEntry& entry : QV_TRY(list_windows_detailed())) {
    if (!title_substring || entry.title.contains(*title_substring))
      windows.push_back(std::move(entry.id));
  }
  return windows;
}

MuxResult<std::vector<PaneId>> KittyMultiplexer::list_panes(const WindowId& /*window*/) const {
  return list_windows(std::nullopt);
}

MuxResult<std::optional<PaneId>> KittyMultiplexer::current_pane() const {
  return current_window();
}

MuxResult<std::optional<WindowId>> KittyMultiplexer::current_window() const {
  if (auto focused = get_focused_pane_window_id(); focused && !focused->empty())
    return std::optional<WindowId>(std::move(*focused));
  if (const auto inherited = utils::present_env("KITTY_WINDOW_ID");
      inherited && !inherited->empty())
    return std::optional<WindowId>(*inherited);
  return std::optional<WindowId>();
}

}  // namespace qv_mux::kitty
