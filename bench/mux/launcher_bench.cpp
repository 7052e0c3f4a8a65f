// A one-agent task launch through the session launcher on the tmux backend,
// until the agent's pane has run its command (the agent creates a marker
// file), against a shell script that issues the raw tmux commands the launch
// runs, in the order the backend's debug log lists them, and waits for the
// same kind of marker. Each iteration alternates the two and reports
// `launcher_over_raw_time` (the target is at most 1.3).

#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "alternate.hpp"
#include "qv_core_testing/scripted_task_manager.hpp"
#include "qv_mux/tmux.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_tui_multiplexer/session_launcher.hpp"
#include "raw_tmux_launch.hpp"

namespace {

using qv_mux_bench::wait_for;
namespace fs = std::filesystem;
using qv_core::task_manager::AgentChoice;
using qv_core::task_manager::PreparedSession;
using qv_core::task_manager::TaskLaunchParams;
using qv_core::task_manager::TaskLaunchResult;
using qv_core_testing::ScriptedTaskManager;

constexpr int kRunsPerSide = 5;

class Bench {
 public:
  Bench() {
    if (!server_.tmux({"new-session", "-d", "-s", "qv"}).ok())
      std::abort();
  }

  void launch_through_launcher() {
    const std::string id = "L" + std::to_string(++launches_);
    const fs::path marker = dir_.path() / (id + ".marker");
    auto manager = std::make_shared<ScriptedTaskManager>([&](const TaskLaunchParams& params) {
      PreparedSession session;
      session.session_id = params.task_id;
      session.agent_argv = {raw_.agent().string(), marker.string()};
      session.working_dir = dir_.path();
      return session;
    });
    TaskLaunchParams params;
    params.task_id = id;
    params.description = "bench";
    params.models = {AgentChoice{}};
    asio::io_context io;
    const auto result =
        qv_testkit::run_awaitable(io, launcher_.launch_via_task_manager(manager, params));
    if (!std::holds_alternative<TaskLaunchResult::Success>(result.value))
      std::abort();
    wait_for(marker);
  }

  void launch_raw() { raw_.launch(); }

 private:
  qv_testkit::PrivateTmux server_;
  qv_testkit::TempDir dir_;
  qv_mux_bench::RawTmuxLaunches raw_{server_.socket_name(), dir_.path()};
  qv_tui_multiplexer::session_launcher::SessionLauncher launcher_{
      std::make_unique<qv_mux::tmux::TmuxMultiplexer>(
          qv_mux::tmux::TmuxMultiplexer::from_environment())};
  int launches_ = 0;
};

void BM_OneAgentLaunchAgainstRawTmuxSequence(benchmark::State& state) {
  Bench bench;
  qv_mux_bench::time_alternately(
      state, kRunsPerSide, [&] { bench.launch_through_launcher(); }, [&] { bench.launch_raw(); },
      {.subject_per_s = "launcher_launches_per_s",
       .baseline_per_s = "raw_launches_per_s",
       .ratio = "launcher_over_raw_time"});
}
BENCHMARK(BM_OneAgentLaunchAgainstRawTmuxSequence)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
