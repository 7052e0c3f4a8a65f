#pragma once
// A launcher window in a real X11 window under a private Xvfb, drawn with
// pango and the pinned fonts, and what its tests read back: frames, ink in an
// area, XTest typing. The test skips when the fonts or Xvfb are missing.

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher_window/fake_launcher_shell.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/x11_launcher_backend.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/item_tree.hpp"
#include "qv_platform/ui/layout_dump.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"
#include "qv_testkit/display/pixel_probe.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/pinned_fonts.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace qv_background::generated_LauncherWindow::testing {

class X11LauncherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_PINNED_FONTS();
    auto started = qv_testkit::XvfbServer::start();
    if (!started)
      GTEST_SKIP() << started.error();
    server = std::move(*started);
    loop = qv_platform::ui::EventLoop::create(clock).value();
    backend = std::make_unique<X11LauncherBackend>(
        *loop, measurer, qv_platform::ui::X11WindowOptions{server->display()});
    auto created = LauncherWindow::create(*backend);
    ASSERT_TRUE(created) << created.error().message;
    window = std::move(*created);
    shell = std::make_unique<FakeLauncherShell>(*window);
    x11 = dynamic_cast<qv_platform::ui::X11WindowAdapter*>(&window->window().adapter());
    ASSERT_NE(x11, nullptr);
    window->window().show();
    pump();
  }
  void TearDown() override {
    shell.reset();
    window.reset();
    backend.reset();
    loop.reset();
    if (server) {
      server.reset();
      EXPECT_TRUE(qv_testkit::children_of_this_process().empty()) << "a child was left behind";
    }
  }
  // Lets the window read what the server sent and draw (a frame requested
  // in one turn is drawn in the next).
  void pump() {
    for (int turn = 0; turn < 3; ++turn) {
      x11->deliver_pending();
      loop->process_pending();
    }
  }
  const qv_platform::ui::Image& frame() {
    pump();
    const qv_platform::ui::Image* const drawn = x11->last_frame();
    EXPECT_NE(drawn, nullptr);
    static const qv_platform::ui::Image kNone = qv_platform::ui::Image::create(1, 1).value();
    return drawn != nullptr ? *drawn : kNone;
  }
  std::unique_ptr<qv_testkit::XTestTyper> typer() {
    auto connected = qv_testkit::XTestTyper::connect(server->display(), [this] { pump(); });
    EXPECT_TRUE(connected) << connected.error();
    return connected ? std::move(*connected) : nullptr;
  }
  LauncherProperties& properties() { return window->properties(); }
  // Where `item` is drawn in the window, or a failure when it is not there.
  qv_platform::ui::Rect bounds_of(const qv_platform::ui::Item& item) {
    for (const qv_platform::ui::PlacedItem& placed :
         qv_platform::ui::place_items(window->window().root())) {
      if (&placed.ref.item() == &item)
        return placed.bounds;
    }
    ADD_FAILURE() << "the item is not in the window's tree";
    return {};
  }
  void set_theme(bool dark) {
    window->theme().theme_override.set(dark ? "dark" : "light");
    pump();
  }
  // Pixels in the rectangle that differ from `background`.
  int ink(qv_platform::ui::Rect area, qv_platform::ui::Rgba8 background) {
    const qv_platform::ui::Image& drawn = frame();
    int count = 0;
    for (int y = int(area.y); y < int(area.y + area.height); ++y)
      for (int x = int(area.x); x < int(area.x + area.width); ++x)
        count += qv_testkit::near(drawn.pixel(x, y), background) ? 0 : 1;
    return count;
  }

  // Whether any pixel of `area` is within a probe's tolerance of `colour`.
  bool any_near(qv_platform::ui::Rect area, qv_platform::ui::Rgba8 colour) {
    const qv_platform::ui::Image& drawn = frame();
    for (int y = int(area.y); y < int(area.y + area.height); ++y)
      for (int x = int(area.x); x < int(area.x + area.width); ++x)
        if (qv_testkit::near(drawn.pixel(x, y), colour))
          return true;
    return false;
  }

  // The labelled boxes of this window's layout dump against those of
  // `reference`, laid out headless: the real window must place each named
  // item exactly where the headless layout does. Returns this window's boxes.
  std::map<std::string, nlohmann::json> expect_boxes_as_headless(
      LauncherWindow& reference, std::initializer_list<const char*> labels) {
    const auto boxes = [](const std::string& dump) {
      std::map<std::string, nlohmann::json> by_label;
      for (const nlohmann::json& entry : nlohmann::json::parse(dump)) {
        if (entry.contains("label"))
          by_label[entry["label"].get<std::string>()] = entry;
      }
      return by_label;
    };
    auto real = boxes(x11->layout_dump());
    const auto expected = boxes(qv_platform::ui::layout_dump(reference.window().root()));
    for (const char* label : labels) {
      SCOPED_TRACE(label);
      EXPECT_TRUE(real.contains(label));
      EXPECT_TRUE(expected.contains(label));
      if (!real.contains(label) || !expected.contains(label))
        continue;
      for (const char* side : {"x", "y", "width", "height"})
        EXPECT_EQ(real.at(label)[side], expected.at(label)[side]) << side;
    }
    return real;
  }

  std::unique_ptr<qv_testkit::XvfbServer> server;
  qv_testkit::ManualClock clock;
  std::unique_ptr<qv_platform::ui::EventLoop> loop;
  const qv_platform::ui::PangoTextMeasurer measurer;
  std::unique_ptr<X11LauncherBackend> backend;
  std::unique_ptr<LauncherWindow> window;
  std::unique_ptr<FakeLauncherShell> shell;
  qv_platform::ui::X11WindowAdapter* x11 = nullptr;
};

}  // namespace qv_background::generated_LauncherWindow::testing
