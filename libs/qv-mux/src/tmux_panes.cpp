// New panes, restarted panes and input to panes.

#include <algorithm>
#include <string>

#include "qv_base/quoted.hpp"
#include "qv_base/try.hpp"
#include "qv_mux/tmux.hpp"
#include "qv_trace/trace.hpp"
#include "tmux_internal.hpp"
#include "tmux_words.hpp"

namespace qv_mux::tmux {
namespace {

using internal::kTarget;
using qv_mux_core::CommandOptions;
using qv_mux_core::MuxError;
using qv_mux_core::MuxResult;
using qv_mux_core::PaneId;
using qv_mux_core::SplitDirection;
using qv_mux_core::WindowId;

// The flags look swapped because tmux's "-v" stacks the panes, with a horizontal line between
// them, and "-h" puts them side by side.
std::string_view direction_flag(SplitDirection direction) {
  return direction == SplitDirection::Horizontal ? "-v" : "-h";
}

// "-c <dir>" and the inline environment, as new and restarted panes take
// them.
void push_pane_setup(std::vector<std::string>& args, const CommandOptions& options,
                     const internal::EnvHandover& env) {
  // Without a directory no "-c" is passed, and tmux chooses the working directory.
  if (options.cwd != nullptr) {
    args.emplace_back("-c");
    args.push_back(internal::directory_argument(*options.cwd));
  }
  args.insert(args.end(), env.inline_args.begin(), env.inline_args.end());
}

// The pane to answer in place of one tmux printed but cannot address: the
// first pane of the window other than the one split, else the last one.
std::optional<PaneId> substitute_pane(const std::vector<PaneId>& panes,
                                      const std::optional<PaneId>& target) {
  if (panes.empty())
    return std::nullopt;
  // An empty target differs from every pane, so the first pane is taken. With panes qv:1.0 and
  // qv:1.1 and target qv:1.0 the answer is qv:1.1; if the target is the only pane, it is the
  // answer itself.
  const auto other =
      std::ranges::find_if(panes, [&](const PaneId& pane) { return pane != target; });
  return other != panes.end() ? *other : panes.back();
}

}  // namespace

MuxResult<void> TmuxMultiplexer::check_pane(const PaneId& pane) const {
  // Capturing the pane serves only as a test that tmux can address it; the captured text is
  // dropped.
  QV_TRY(run_tmux_command(words::words(words::kCapturePane, {pane})));
  return {};
}

MuxResult<PaneId> TmuxMultiplexer::split_pane(
    const std::optional<WindowId>& window, const std::optional<PaneId>& target,
    SplitDirection direction, std::optional<std::uint8_t> percent, const CommandOptions& options,
    std::optional<std::string_view> initial_command) const {
  QV_INFO(kTarget, "Splitting tmux pane", {"window", window.value_or("")},
          {"target", target.value_or("")},
          {"direction", qv_mux_core::split_direction_name(direction)});
  // Comes first, so a name that the script cannot carry is refused before tmux runs.
  internal::EnvHandover env = QV_TRY(internal::hand_over_env(options.env, initial_command));
  std::vector<std::string> args = words::words(words::kSplitWindow);
  args.emplace_back(direction_flag(direction));
  if (percent) {
    args.emplace_back("-p");
    args.push_back(std::to_string(*percent));
  }
  push_pane_setup(args, options, env);
  // A target pane wins over the window. With neither, tmux picks the pane to split.
  if (target || window) {
    args.emplace_back("-t");
    args.push_back(target ? *target : *window);
  }
  internal::push_pane_command(
      args, env, initial_command,
      "Failed to write env launcher script for tmux split-window; launching without injected env");

  QV_DEBUG(kTarget, "Running tmux split-window command",
           {"args", qv_base::quoted_list(redact_tmux_args(args))});
  PaneId pane = QV_TRY(run_tmux_command(args));
  // Handed off before the check below: tmux has accepted the command, so the new pane needs the
  // script even if its printed name proves unusable.
  if (env.script)
    env.script->hand_off();

  // A replacement can be looked up only in a known window. Without one, or when the window lists
  // no panes, the printed pane is returned as it is.
  if (!check_pane(pane) && window) {
    const std::vector<PaneId> panes = QV_TRY(list_panes(*window));
    if (auto substitute = substitute_pane(panes, target)) {
      QV_WARN(kTarget,
              "tmux split-window returned a pane target that was not addressable; using pane from "
              "list-panes",
              {"returned_pane", pane}, {"picked_pane", *substitute}, {"window", *window});
      pane = std::move(*substitute);
    }
  }
  QV_INFO(kTarget, "tmux pane split successfully", {"pane", pane});
  return pane;
}

MuxResult<void> TmuxMultiplexer::run_command(const PaneId& pane, std::string_view command,
                                             const CommandOptions& /*options*/) const {
  // The pane is tested first, so an unknown pane is reported before any keys are sent.
  QV_TRY(check_pane(pane));
  QV_TRY(run_tmux_command(words::words(words::kSendKeysAndEnter, {pane, command})));
  return {};
}

MuxResult<void> TmuxMultiplexer::send_text(const PaneId& pane, std::string_view text) const {
  QV_TRY(check_pane(pane));
  QV_TRY(run_tmux_command(words::words(words::kSendKeys, {pane, text})));
  return {};
}

MuxResult<void> TmuxMultiplexer::respawn_pane(const PaneId& pane, std::string_view command,
                                              const CommandOptions& options) const {
  // Testing the pane before the handover means that an unknown pane never causes a script to be
  // written.
  QV_TRY(check_pane(pane));
  internal::EnvHandover env = QV_TRY(internal::hand_over_env(options.env, command));
  // Unlike a new pane, a restart is refused when the script cannot be written, and this happens
  // before respawn-pane runs, so the pane is left as it was.
  if (env.script_failure) {
    return std::unexpected(MuxError::command_failed(
        "could not write the launcher script carrying " + std::to_string(env.measure) +
        " bytes of environment for tmux respawn-pane"));
  }
  std::vector<std::string> args = words::words(words::kRespawnPane);
  push_pane_setup(args, options, env);
  args.emplace_back("-t");
  args.push_back(pane);
  // The command goes in plain here, not through wrapped_start_command(); only the script form adds
  // the remain-on-exit line. It must stay the last argument, after all options.
  args.push_back(env.script ? env.script->command() : std::string(command));
  QV_TRY(run_tmux_command(args));
  // If tmux refused the restart, the return above has already let the destructor remove the
  // script.
  if (env.script)
    env.script->hand_off();
  return {};
}

}  // namespace qv_mux::tmux
