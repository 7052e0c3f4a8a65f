// One frame of the status-bar activity icon at 44 × 44 as the animator draws
// it twelve times a second: a pulsing state (medium load, mid-pulse) with
// twelve agents, so the badge reads "9+". It is timed against cairo drawing
// the same 13 anti-aliased dots and the badge disc into a fresh 44 × 44
// ARGB surface, in the same iterations; `icon_vs_cairo` is the time of the
// first over the second (target: at most 3).

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "qv_background/tray/activity_icon.hpp"
#include "qv_background/tray/tray_icon.hpp"

namespace {

using qv_background::tray::ActivitySnapshot;
using qv_background::tray::ActivityState;
using qv_background::tray::ConstellationDot;
using qv_background::tray::IconStyle;

constexpr int kSize = 44;

ActivitySnapshot busy_fleet() {
  return {.rate_history = {480, 510, 530, 495, 520, 505, 490, 515, 500},
          .tokens_per_sec = 505,
          .target_tokens_per_sec = 1000,
          .active_agents = 12};
}

// The same picture's circles, as a cairo program would draw them: the 13
// dots at the icon's centres and radius, then the badge disc.
void draw_with_cairo(double opacity) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  const double margin = kSize / 22.0;
  const double centre = kSize / 2.0;
  const double unit = centre - margin;
  cairo_set_source_rgba(cr, 0xEA / 255.0, 0xB3 / 255.0, 0x08 / 255.0, opacity);
  for (const ConstellationDot& dot : qv_background::tray::constellation()) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, centre + dot.offset.x * unit, centre + dot.offset.y * unit,
              qv_background::tray::kDotRadiusPerUnit * unit, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
  }
  const double diameter = std::round(0.6 * kSize);
  const double badge_centre = kSize - diameter / 2 - margin / 2;
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_arc(cr, badge_centre, badge_centre, diameter / 2, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

template <class Body>
double seconds_of(Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StatusIcon_PulsingNinePlus_vs_Cairo(benchmark::State& state) {
  const ActivitySnapshot snapshot = busy_fleet();
  double icon_seconds = 0;
  double cairo_seconds = 0;
  double phase = 0;
  for (auto _ : state) {
    // The phase walks as the animator's would, a frame of 83 ms into a
    // 2.2 s pulse at a time.
    phase = std::fmod(phase + 83.0 / 2200.0, 1.0);
    icon_seconds += seconds_of([&] {
      benchmark::DoNotOptimize(qv_background::tray::render_activity_icon(
          snapshot, ActivityState::MediumLoad, IconStyle{.phase = phase, .size = kSize}));
    });
    cairo_seconds += seconds_of([&] { draw_with_cairo(0.78 + 0.22 * phase); });
  }
  state.counters["icon_vs_cairo"] = icon_seconds / cairo_seconds;
  state.counters["us_per_icon"] = icon_seconds * 1e6 / static_cast<double>(state.iterations());
  state.counters["us_per_cairo"] = cairo_seconds * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StatusIcon_PulsingNinePlus_vs_Cairo)->Unit(benchmark::kMicrosecond);

}  // namespace
