// Every wait of the zellij backend reads the session's whole pane listing
// again, every 150 ms, so its strict reader should cost no more than about
// twice a plain parse of the same text. Each iteration reads a listing of
// 1,000 panes both ways, alternately, and reports
// `strict_over_plain_time`: the reader's time over the plain parse's.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "alternate.hpp"
#include "qv_mux/zellij_listing.hpp"

namespace {

constexpr int kPanes = 1000;
constexpr int kRunsPerSide = 5;

// A listing as zellij prints it for a busy session: ten tabs, plugin panes
// among the terminals, and the keys the backend does not read.
std::string pane_listing() {
  std::string text = "[";
  for (int i = 0; i < kPanes; ++i) {
    const bool plugin = i % 10 == 0;
    text += (i == 0 ? "" : ",");
    text += R"({"id":)" + std::to_string(i) + R"(,"is_plugin":)" + (plugin ? "true" : "false") +
            R"(,"is_focused":)" + (i % 97 == 1 ? "true" : "false") + R"(,"is_fullscreen":false,)" +
            R"("is_floating":false,"is_suppressed":false,"title":")" +
            (plugin ? "zellij:tab-bar" : "qv_task_id=" + std::to_string(i * 7919)) +
            R"(","exited":)" + (i % 50 == 3 ? "true" : "false") +
            R"(,"exit_status":null,"pane_x":0,"pane_y":)" + std::to_string(i % 40) +
            R"(,"pane_rows":24,"pane_columns":80,"cursor_coordinates_in_pane":[0,0],)" +
            R"("terminal_command":null,"plugin_url":null,"is_selectable":true,"tab_id":)" +
            std::to_string(i / 100) + R"(,"tab_position":)" + std::to_string(i / 100) +
            R"(,"tab_name":"Tab #)" + std::to_string(i / 100 + 1) + R"("})";
  }
  return text + "]\n";
}

void BM_PaneListingAgainstPlainParse(benchmark::State& state) {
  const std::string text = pane_listing();
  qv_mux_bench::time_alternately(
      state, kRunsPerSide,
      [&] {
        auto panes = qv_mux::zellij::read_pane_listing(text);
        if (!panes || panes->size() != kPanes)
          std::abort();
        benchmark::DoNotOptimize(panes);
      },
      [&] {
        auto document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document);
      },
      {.subject_per_s = "strict_listings_per_s",
       .baseline_per_s = "plain_parses_per_s",
       .ratio = "strict_over_plain_time"});
}
BENCHMARK(BM_PaneListingAgainstPlainParse)->Unit(benchmark::kMillisecond);

}  // namespace
