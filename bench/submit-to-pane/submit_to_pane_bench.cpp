// A one-agent task submitted through DaemonRpcLaunchClient with
// block_on_launch, against a fake unified daemon that is already running,
// until the agent's pane has run its command (the agent creates a marker
// file), against a shell script that issues the raw tmux commands of the
// same launch, in the order the tmux backend's debug log lists them, and
// waits for the same kind of marker. Each iteration alternates the two and
// reports `submit_over_raw_time` (the target is at most 2).

#include <benchmark/benchmark.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alternate.hpp"
#include "qv_background/daemon_launch_client.hpp"
#include "qv_background/launch_client.hpp"
#include "qv_server/pidfile.hpp"
#include "qv_testkit/fake_qv.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "raw_tmux_launch.hpp"
#include "session_script.hpp"

namespace {

using qv_mux_bench::wait_for;
namespace fs = std::filesystem;
using qv_background::DaemonRpcLaunchClient;
using qv_background::SharedLaunchClient;
using qv_core::task_manager::AgentChoice;
using qv_core::task_manager::AgentSoftware;
using qv_core::task_manager::TaskLaunchParams;

constexpr int kRunsPerSide = 5;
constexpr int kIterations = 4;
// One session for the warm-up that starts the daemon, and one per timed
// submission, with room to spare.
constexpr int kScriptedSessions = 1 + 2 * kRunsPerSide * kIterations + 8;

// The daemon's replies to PrepareSession: session S-n runs the agent with
// the marker S-n.marker.
std::string daemon_script(const fs::path& agent, const fs::path& dir) {
  std::vector<qv_server::fake_daemon::ScriptedSession> sessions;
  for (int n = 0; n < kScriptedSessions; ++n) {
    const std::string id = "S-" + std::to_string(n);
    sessions.push_back(
        {.session_id = id, .agent_argv = {agent, dir / (id + ".marker")}, .working_dir = dir});
  }
  return qv_server::fake_daemon::prepare_session_script(sessions);
}

TaskLaunchParams one_agent_task(int n) {
  TaskLaunchParams params;
  params.task_id = "T" + std::to_string(n);
  params.description = "bench";
  AgentChoice agent;
  agent.agent = {AgentSoftware::Codex, "local"};
  agent.model = "codex";
  agent.count = 1;
  params.models = {agent};
  return params;
}

class Bench {
 public:
  Bench() {
    std::ofstream(dir_.path() / "script.json") << daemon_script(raw_.agent(), dir_.path());
    if (!server_.tmux({"new-session", "-d", "-s", "qv"}).ok())
      std::abort();
    // The warm-up starts the daemon, which then stays for the timed runs.
    submit();
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;
  ~Bench() {
    const auto record = qv_server::pidfile::read_pid_file_opt(dir_.path() / "server.pid");
    if (record && *record)
      ::kill(static_cast<pid_t>((*record)->pid), SIGKILL);
  }

  void submit() {
    const int n = submissions_++;
    const auto result = qv_background::block_on_launch(client_, one_agent_task(n));
    if (!result)
      std::abort();
    wait_for(dir_.path() / ("S-" + std::to_string(n) + ".marker"));
  }

  void launch_raw() { raw_.launch(); }

 private:
  qv_testkit::PrivateTmux server_;
  qv_testkit::TempDir dir_{"qv-submit"};
  qv_testkit::FakeQv qv_;
  qv_mux_bench::RawTmuxLaunches raw_{server_.socket_name(), dir_.path()};
  qv_testkit::ScopedEnv home_{"QV_HOME", dir_.path().string()};
  qv_testkit::ScopedEnv tool_{"QV_BACKGROUND_QV_BIN", qv_.program().string()};
  qv_testkit::ScopedEnv pid_file_{"QV_DAEMON_PID_FILE", nullptr};
  qv_testkit::ScopedEnv control_sock_{"QV_DAEMON_CONTROL_SOCK", nullptr};
  qv_testkit::ScopedEnv socket_dir_{"QV_SOCKET_DIR", nullptr};
  qv_testkit::ScopedEnv autospawn_{"QV_DAEMON_CLIENT_NO_AUTOSPAWN", nullptr};
  qv_testkit::ScopedEnv script_{"QV_FAKE_DAEMON_SCRIPT", (dir_.path() / "script.json").string()};
  SharedLaunchClient client_ = std::make_shared<DaemonRpcLaunchClient>();
  int submissions_ = 0;
};

void BM_OneAgentSubmissionAgainstRawTmuxSequence(benchmark::State& state) {
  Bench bench;
  qv_mux_bench::time_alternately(
      state, kRunsPerSide, [&] { bench.submit(); }, [&] { bench.launch_raw(); },
      {.subject_per_s = "submissions_per_s",
       .baseline_per_s = "raw_launches_per_s",
       .ratio = "submit_over_raw_time"});
}
BENCHMARK(BM_OneAgentSubmissionAgainstRawTmuxSequence)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations);

}  // namespace
