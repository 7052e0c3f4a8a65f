// One frame of the launcher card drawn headless with pango and the pinned
// fonts: the resting card, and a full one (a 30-line prompt, a 12-row panel
// of every kind with its back button and a two-line hint, three mention
// chips, both capture chips with their details, three capture artifacts
// and the submission row with Details and Retry). Each is timed against a
// bare cairo fill of a surface of the same size, in the same iterations;
// `frame_vs_fill` is the ratio (target: at most 80).

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_backend.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_platform/ui/image.hpp"
#include "qv_platform/ui/renderer.hpp"
#include "qv_testkit/pinned_fonts.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
namespace ui = qv_platform::ui;

std::string thirty_lines() {
  std::string text;
  for (int i = 1; i <= 30; ++i)
    text += (i > 1 ? "\n" : "") + ("step " + std::to_string(i) + ": check the login flow again");
  return text;
}

void fill_the_card(LauncherWindow& window) {
  LauncherProperties& properties = window.properties();
  properties.prompt_text.set(thirty_lines());
  properties.workspace_label.set("quorvel");
  properties.manager_model_label.set("opus");
  // Every kind of row, half of them checked, one highlighted, and a back
  // button and a hint of two lines around them.
  const std::vector<std::string> kinds{"check",  "radio",    "count", "stepper",
                                       "switch", "navigate", "cycle", "divider"};
  std::vector<PanelRow> rows(12);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].kind = kinds[i % kinds.size()];
    rows[i].label = "Row " + std::to_string(i);
    rows[i].key = "row:" + std::to_string(i);
    rows[i].detail = "detail " + std::to_string(i);
    rows[i].value = std::to_string(i + 1);
    rows[i].checked = i % 2 == 0;
    rows[i].enabled = true;
    rows[i].highlighted = i == 1;
  }
  window.set_panel_rows(make_row_model(rows));
  properties.panel_title.set("Agents");
  properties.panel_can_go_back.set(true);
  properties.panel_hint.set(
      "Space toggles the highlighted row, Return opens it, Left and Right step a count, "
      "and Escape goes back one panel; the launcher keeps these settings for the next task.");
  properties.active_panel.set("agents");
  window.set_mention_chips(make_row_model<MentionChip>(
      {{"agent", "claude"}, {"file", "src/main.rs"}, {"repository", "quorvel"}}));
  properties.audio_status_visible.set(true);
  properties.audio_status_label.set("Listening");
  properties.voice_mode_label.set("Hold-to-talk");
  window.set_desktop_capture_events(make_row_model<DesktopCaptureEventRow>(
      {{"Saved microphone WAV to the voice captures folder of this launcher", "Voice",
        "success"}}));
  properties.screen_context_active.set(true);
  properties.screen_context_label.set("Screenshot/OCR");
  properties.screen_context_detail.set("Frontmost window, text recognised on every capture");
  window.set_desktop_capture_artifacts(make_row_model<DesktopCaptureArtifactRow>({
      {"Saved microphone WAV", "audio:1", "dictation-1.wav", "delete allowed", true},
      {"Saved microphone WAV", "audio:2", "always-on-2.wav", "retained by policy", false},
      {"Saved microphone WAV", "audio:3", "dictation-3.wav", "delete allowed", true},
  }));
  properties.submission_error.set(
      "The workspace manager did not answer: the daemon closed the connection while the task "
      "was being handed over");
  properties.submission_details_available.set(true);
}

double seconds_of(const auto& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void frame_against_fill(benchmark::State& state, bool full) {
  if (const auto missing = qv_testkit::pin_fonts()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const ui::PangoTextMeasurer measurer;
  launcher_bench::HeadlessBenchBackend backend(measurer);
  auto window = LauncherWindow::create(backend).value();
  if (full)
    fill_the_card(*window);
  InnerLauncherWindow& root = window->root();
  const ui::Size size{root.window.width.get(), root.window.height.get()};
  ui::Renderer renderer(measurer);
  ui::Image frame = ui::Image::create(size).value();
  ui::Image plain = ui::Image::create(size).value();
  const std::shared_ptr<ui::Component> tree = window->window().root();
  renderer.render_into(tree, frame);  // texts laid out and paths parsed once, as on screen

  double frame_seconds = 0;
  double fill_seconds = 0;
  for (auto _ : state) {
    frame_seconds += seconds_of([&] { renderer.render_into(tree, frame); });
    fill_seconds += seconds_of([&] {
      cairo_t* const cr = cairo_create(plain.surface());
      cairo_set_source_rgba(cr, 0.106, 0.106, 0.118, 1.0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(plain.surface());
    });
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(plain.data());
  }
  state.counters["frame_vs_fill"] = frame_seconds / fill_seconds;
  state.counters["us_per_frame"] = frame_seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["window_height"] = size.height;
}

void BM_LauncherFrame_Resting_vs_Fill(benchmark::State& state) {
  frame_against_fill(state, false);
}
BENCHMARK(BM_LauncherFrame_Resting_vs_Fill)->Unit(benchmark::kMicrosecond);

void BM_LauncherFrame_Full_vs_Fill(benchmark::State& state) {
  frame_against_fill(state, true);
}
BENCHMARK(BM_LauncherFrame_Full_vs_Fill)->Unit(benchmark::kMicrosecond);

}  // namespace
