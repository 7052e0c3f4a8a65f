// Under a private Xvfb: from an XTest key press to the launcher's frame on
// the server (the window's count of frames put), with a 1-line and a 30-line
// prompt. An edit ("a" then Backspace, so the prompt keeps its length) is
// timed against a repaint without an edit (the caret moved with Left and
// Right) in the same run; reported: the median and 99th percentile of each,
// and `edit_vs_caret` the ratio of the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_background/launcher_window/x11_launcher_backend.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/pinned_fonts.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
namespace ui = qv_platform::ui;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty())
    return 0;
  std::ranges::sort(samples);
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  return samples[at];
}

void keystroke_to_frame(benchmark::State& state, int prompt_lines) {
  if (const auto missing = qv_testkit::pin_fonts()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  auto server = qv_testkit::XvfbServer::start();
  if (!server) {
    state.SkipWithError(server.error().with_causes().c_str());
    return;
  }
  const auto loop = ui::EventLoop::create().value();
  const ui::PangoTextMeasurer measurer;
  X11LauncherBackend backend(*loop, measurer, {.display = (*server)->display()});
  auto window = LauncherWindow::create(backend).value();
  auto& x11 = dynamic_cast<ui::X11WindowAdapter&>(window->window().adapter());
  std::string prompt = "fix the login bug";
  for (int line = 1; line < prompt_lines; ++line)
    prompt += "\nand check line " + std::to_string(line);
  window->properties().prompt_text.set(prompt);
  window->root().focus_prompt_at_end();
  window->window().show();
  const auto pump = [&] {
    for (int turn = 0; turn < 3; ++turn) {
      x11.deliver_pending();
      loop->process_pending();
    }
  };
  pump();
  auto typer = qv_testkit::XTestTyper::connect((*server)->display(), pump);
  if (!typer) {
    state.SkipWithError(typer.error().with_causes().c_str());
    return;
  }

  // The time from the press to the frame it caused, in milliseconds.
  const auto time_key = [&](const char* key) {
    const std::uint64_t before = x11.frames_drawn();
    const auto start = Clock::now();
    (*typer)->press_key(key);
    for (int turn = 0; turn < 100 && x11.frames_drawn() == before; ++turn)
      pump();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> edits;
  std::vector<double> caret_moves;
  for (auto _ : state) {
    edits.push_back(time_key("a"));
    edits.push_back(time_key("BackSpace"));
    caret_moves.push_back(time_key("Left"));
    caret_moves.push_back(time_key("Right"));
  }
  const double edit_median = percentile(edits, 0.5);
  const double caret_median = percentile(caret_moves, 0.5);
  state.counters["edit_median_ms"] = edit_median;
  state.counters["edit_p99_ms"] = percentile(edits, 0.99);
  state.counters["caret_median_ms"] = caret_median;
  state.counters["caret_p99_ms"] = percentile(caret_moves, 0.99);
  state.counters["edit_vs_caret"] = caret_median > 0 ? edit_median / caret_median : 0;
  typer->reset();
  window.reset();
}

void BM_Keystroke_OneLine(benchmark::State& state) {
  keystroke_to_frame(state, 1);
}
BENCHMARK(BM_Keystroke_OneLine)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_Keystroke_ThirtyLines(benchmark::State& state) {
  keystroke_to_frame(state, 30);
}
BENCHMARK(BM_Keystroke_ThirtyLines)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
