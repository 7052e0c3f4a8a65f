// The tmux backend's listings on a private server holding 100 windows, each
// against a raw "tmux -S <socket> list-panes -a" spawned in the same run:
// what the backend adds (the timed runner, decoding, parsing the lines) on
// top of tmux answering. Each iteration alternates the two and reports
// `backend_over_raw_time` (the target is at most 1.3).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "alternate.hpp"
#include "qv_base/read_all.hpp"
#include "qv_mux/tmux.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/private_tmux.hpp"

namespace {

using qv_proc_contain::Command;
using qv_proc_contain::Stdio;

constexpr int kWindows = 100;
constexpr int kRunsPerSide = 10;

// A private server whose session "qv" holds kWindows windows, each pane
// tagged for find_tagged_panes.
class Server {
 public:
  Server() {
    if (!server_.tmux({"new-session", "-d", "-s", "qv", "-n", "w0"}).ok())
      std::abort();
    for (int window = 1; window < kWindows; ++window) {
      if (!server_.tmux({"new-window", "-d", "-t", "qv:", "-n", "w" + std::to_string(window)}).ok())
        std::abort();
    }
    for (int window = 0; window < kWindows; ++window) {
      const std::string pane = "qv:" + std::to_string(window) + ".0";
      if (!server_.tmux({"set-option", "-p", "-t", pane, "@qv_task_id", "bench"}).ok())
        std::abort();
    }
  }

  [[nodiscard]] const qv_mux::tmux::TmuxMultiplexer& backend() const { return backend_; }

  void raw_list_panes() const {
    auto child = Command("tmux")
                     .args({"-S", server_.socket_path().string(), "list-panes", "-a"})
                     .set_stdin(Stdio::Null)
                     .set_stdout(Stdio::Piped)
                     .set_stderr(Stdio::Null)
                     .spawn();
    if (!child)
      std::abort();
    const auto listing = qv_base::read_all(child->stdout_pipe().get());
    const auto status = child->wait();
    if (!listing || listing->empty() || !status || *status != 0)
      std::abort();
  }

 private:
  qv_testkit::PrivateTmux server_;
  qv_mux::tmux::TmuxMultiplexer backend_ = qv_mux::tmux::TmuxMultiplexer::from_environment();
};

const Server& server() {
  static const Server instance;
  return instance;
}

void against_raw(benchmark::State& state, const std::function<void()>& backend_call) {
  (void)server();  // set up outside the timed runs
  qv_mux_bench::time_alternately(state, kRunsPerSide, backend_call,
                                 [] { server().raw_list_panes(); },
                                 {.subject_per_s = "backend_calls_per_s",
                                  .baseline_per_s = "raw_calls_per_s",
                                  .ratio = "backend_over_raw_time"});
}

void BM_ListWindowsAgainstRawListPanes(benchmark::State& state) {
  against_raw(state, [] {
    const auto windows = server().backend().list_windows(std::nullopt);
    if (!windows || windows->size() != kWindows)
      std::abort();
  });
}
BENCHMARK(BM_ListWindowsAgainstRawListPanes)->Unit(benchmark::kMillisecond);

void BM_FindTaggedPanesAgainstRawListPanes(benchmark::State& state) {
  against_raw(state, [] {
    const auto panes = server().backend().find_tagged_panes("qv_task_id", "bench");
    if (!panes || panes->size() != kWindows)
      std::abort();
  });
}
BENCHMARK(BM_FindTaggedPanesAgainstRawListPanes)->Unit(benchmark::kMillisecond);

}  // namespace
