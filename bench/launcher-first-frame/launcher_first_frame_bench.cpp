// Under a private Xvfb: from nothing to the launcher's first frame on the
// server. The launcher side builds the controller over the fixture view
// model (window created, filled from the model, handlers installed), shows
// the launcher as a shortcut does (with activation: placed, made a floating
// panel, activated) and runs the loop until the renderer has put a frame on
// the server. The baseline, in the same iterations, is a bare Xlib window on a
// connection of its own, mapped and painted with one line of cairo/pango
// text once its first Expose arrives. `launcher_vs_bare` is the ratio
// (target: at most 3).

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <memory>
#include <optional>

#include "qv_background/app_shell/launcher_controller.hpp"
#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/launcher_window/x11_launcher_backend.hpp"
#include "qv_background/view_model/autocomplete_snapshot.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"
#include "qv_testkit/pinned_fonts.hpp"
#include "qv_testkit/xvfb_server.hpp"

// Last: Xlib defines macros (None, Bool, Status) that other headers trip on.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

namespace {

namespace ui = qv_platform::ui;
using qv_background::LauncherController;
using qv_background::view_model::LauncherViewModel;
using Clock = std::chrono::steady_clock;

constexpr int kTurnLimit = 1000;

// The launcher from nothing to its first frame. It is torn down when this
// goes, outside the timed part.
struct LauncherUp {
  LauncherUp(ui::EventLoop& loop, const ui::PangoTextMeasurer& measurer, const std::string& display)
      : backend(loop, measurer, {.display = display}) {
    auto made = LauncherController::with_view_model_and_client(
        backend,
        LauncherViewModel::fixture_with_autocomplete(
            qv_background::view_model::fixture_autocomplete_snapshot()),
        std::make_shared<qv_background::TestNoopLaunchClient>());
    if (!made)
      return;
    controller.emplace(std::move(*made));
    auto& x11 = dynamic_cast<ui::X11WindowAdapter&>(controller->window().window().adapter());
    if (!qv_background::show_launcher(controller->weak().upgrade(), controller->launcher_visible(),
                                      controller->animation(),
                                      qv_background::LauncherActivation::activate))
      return;
    for (int turn = 0; turn < kTurnLimit && x11.frames_drawn() == 0; ++turn) {
      x11.deliver_pending();
      loop.process_pending();
    }
    drawn = x11.frames_drawn() > 0;
  }

  qv_background::generated_LauncherWindow::X11LauncherBackend backend;
  std::optional<LauncherController> controller;
  bool drawn = false;
};

// A window of the launcher's width on a connection of its own, mapped and
// painted with one line of text when its first Expose comes. Closed when
// this goes, outside the timed part.
struct BareUp {
  explicit BareUp(const std::string& display_name) : display(XOpenDisplay(display_name.c_str())) {
    if (display == nullptr)
      return;
    const int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 640, 120, 0,
                                 BlackPixel(display, screen), BlackPixel(display, screen));
    XSelectInput(display, window, ExposureMask);
    XMapWindow(display, window);
    while (!drawn) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose && event.xexpose.count == 0)
        paint(screen);
    }
  }
  ~BareUp() {
    if (display == nullptr)
      return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  BareUp(const BareUp&) = delete;
  BareUp& operator=(const BareUp&) = delete;

  void paint(int screen) {
    cairo_surface_t* const surface =
        cairo_xlib_surface_create(display, window, DefaultVisual(display, screen), 640, 120);
    cairo_t* const cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.94);
    PangoLayout* const layout = pango_cairo_create_layout(cr);
    PangoFontDescription* const font = pango_font_description_from_string("Sans 15");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "Describe a task for your agents", -1);
    cairo_move_to(cr, 16, 16);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    XSync(display, False);
    drawn = true;
  }

  Display* display;
  ::Window window = 0;
  bool drawn = false;
};

double seconds_of(const auto& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_LauncherFirstFrame_vs_BareWindow(benchmark::State& state) {
  if (const auto missing = qv_testkit::pin_fonts()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  auto server = qv_testkit::XvfbServer::start();
  if (!server) {
    state.SkipWithError(server.error().with_causes().c_str());
    return;
  }
  const std::string display = (*server)->display();
  // Xvfb resets itself whenever its last client leaves, and the next client
  // then waits for its keymap to be compiled again: one connection held for
  // the whole run keeps that out of both sides' times.
  const std::unique_ptr<Display, int (*)(Display*)> keeper(XOpenDisplay(display.c_str()),
                                                           XCloseDisplay);
  if (!keeper) {
    state.SkipWithError("cannot connect to the private X server");
    return;
  }
  const auto loop = ui::EventLoop::create().value();
  const ui::PangoTextMeasurer measurer;
  // Fonts, the font map and the first connection warmed up on both sides.
  if (!LauncherUp(*loop, measurer, display).drawn || !BareUp(display).drawn) {
    state.SkipWithError("no first frame");
    return;
  }

  double launcher_seconds = 0;
  double bare_seconds = 0;
  for (auto _ : state) {
    std::optional<LauncherUp> launcher;
    std::optional<BareUp> bare;
    launcher_seconds += seconds_of([&] { launcher.emplace(*loop, measurer, display); });
    bare_seconds += seconds_of([&] { bare.emplace(display); });
    if (!launcher->drawn || !bare->drawn) {
      state.SkipWithError("no first frame");
      return;
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["launcher_vs_bare"] = launcher_seconds / bare_seconds;
  state.counters["launcher_ms"] = launcher_seconds * 1e3 / iterations;
  state.counters["bare_ms"] = bare_seconds * 1e3 / iterations;
}
BENCHMARK(BM_LauncherFirstFrame_vs_BareWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
