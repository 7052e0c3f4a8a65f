#pragma once
// The raw side of the one-agent launch benchmarks: the agent both sides
// start and the shell script that issues the tmux commands of one launch
// directly, in the order the tmux backend's debug log lists them.

#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace qv_mux_bench {

// The agent both sides start: it creates the marker it is given and stays.
constexpr std::string_view kAgent = "#!/bin/sh\n: > \"$1\"\nexec cat > /dev/null\n";

// What one launch runs on tmux: the session check, the new window (its pane
// first keeps itself open, then runs the agent with the bce terminal), the
// listing of its panes and the dressing of window and pane.
constexpr std::string_view kRawLaunch = R"(#!/bin/sh
set -e
t() { tmux -L "$SOCKET" "$@"; }
id="$1"; marker="$2"
t has-session -t qv
pane=$(t new-window -P -d -n "qv-task-$id" -c "$DIR" -t qv: \
  "tmux set-option -p -t \"\$TMUX_PANE\" remain-on-exit on; env TERM=screen-256color-bce $AGENT $marker")
window=${pane%.*}
first=$(t list-panes -t "$window" -F '#{session_name}:#{window_index}.#{pane_index}' | head -n 1)
t set-window-option -t "$window" automatic-rename off
t set-window-option -t "$window" allow-rename off
t rename-window -t "$window" "qv-task-$id"
t set-window-option -t "$window" window-style bg=colour238
t set-window-option -t "$window" window-active-style bg=colour238
t set-option -t qv mouse on
t set-window-option -t "$window" history-limit 200000
t select-pane -t "$first" -T "qv-task-$id"
t set-option -p -t "$first" @qv_task_id "$id"
t set-option -p -t "$first" @qv_session_id "$id"
t set-option -p -t "$first" remain-on-exit on
until [ -e "$marker" ]; do :; done
)";

inline void write_executable(const std::filesystem::path& path, std::string_view body) {
  std::ofstream(path) << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline void wait_for(const std::filesystem::path& marker) {
  while (!std::filesystem::exists(marker))
    std::this_thread::yield();
}

}  // namespace qv_mux_bench
