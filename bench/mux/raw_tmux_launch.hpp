#pragma once
// The raw side of the one-agent launch benchmarks: the agent both sides
// start, the shell script that issues the tmux commands of one launch
// directly, in the order the tmux backend's debug log lists them, and the
// launches that run it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "qv_proc_contain/command.hpp"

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

// The raw side on one tmux server: the agent and the launch script written
// into `dir`, and launches "R1", "R2", ... each with its marker in `dir`.
// Any failure aborts, as a benchmark cannot report it.
class RawTmuxLaunches {
 public:
  RawTmuxLaunches(std::string socket_name, std::filesystem::path dir)
      : socket_name_(std::move(socket_name)), dir_(std::move(dir)) {
    write_executable(agent_, kAgent);
    write_executable(script_, kRawLaunch);
  }

  // The agent, for the subject side to start as well.
  [[nodiscard]] const std::filesystem::path& agent() const noexcept { return agent_; }

  // One launch, returning once the script has seen its agent's marker.
  void launch() {
    const std::string id = "R" + std::to_string(++launches_);
    auto child = qv_proc_contain::Command(script_.string())
                     .arg(id)
                     .arg((dir_ / (id + ".marker")).string())
                     .env("SOCKET", socket_name_)
                     .env("DIR", dir_.string())
                     .env("AGENT", agent_.string())
                     .set_stdin(qv_proc_contain::Stdio::Null)
                     .spawn();
    if (!child)
      std::abort();
    const auto status = child->wait();
    if (!status || *status != 0)
      std::abort();
  }

 private:
  std::string socket_name_;
  std::filesystem::path dir_;
  std::filesystem::path agent_ = dir_ / "agent.sh";
  std::filesystem::path script_ = dir_ / "raw-launch.sh";
  int launches_ = 0;
};

}  // namespace qv_mux_bench
