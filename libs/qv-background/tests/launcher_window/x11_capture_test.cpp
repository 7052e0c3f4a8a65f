// The capture status area in a real X11 window under a private Xvfb, drawn
// with pango: the chips' icons and fill in both schemes, the Stop buttons
// where the headless layout puts them, right-to-left and CJK artifact names
// inside their chips, and chips wider than the strip.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launcher_window/headless_launcher_backend.hpp"
#include "launcher_window/x11_launcher_fixture.hpp"
#include "qv_background/launcher_window/capture_components.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using namespace qv_background::generated_LauncherWindow::testing;
namespace ui = qv_platform::ui;
using namespace qv_platform::ui::color_literals;
using qv_testkit::blend;
using qv_testkit::probe;

// Makes one artifact row from the parts a test varies. The strings are taken by value and moved
// in, while detail and policy stay fixed so that two rows differ only in id, name and deletable
// flag.
DesktopCaptureArtifactRow retained_artifact(std::string id, std::string label, bool deletable) {
  return {.detail = "Saved microphone WAV",
          .id = std::move(id),
          .label = std::move(label),
          .policy = "retained by policy",
          .deletable = deletable};
}

class X11Capture : public X11LauncherFixture {
 protected:
  // Fills the capture area in the order labels, visibility flags, artifact rows, and pumps once at
  // the end. That pump matters because bounds_of() reads the item tree without pumping. The row
  // model is replaced as a whole, so show({}) gives both status chips and no artifacts.
  void show(std::vector<DesktopCaptureArtifactRow> rows) {
    properties().audio_status_label.set("Listening");
    properties().voice_mode_label.set("Hold-to-talk");
    properties().screen_context_label.set("Screenshot/OCR");
    properties().screen_context_detail.set("Frontmost window");
    properties().audio_status_visible.set(true);
    properties().screen_context_active.set(true);
    properties().desktop_capture_artifacts.set(make_row_model(std::move(rows)));
    pump();
  }
  // Finds the capture area by its position in the root, not by name. The cast gives null if
  // another component sits there, so the index and the class name have to change together whenever
  // the generated tree does.
  std::shared_ptr<InnerComponent_empty_106> stack() {
    return std::dynamic_pointer_cast<InnerComponent_empty_106>(
        window->root().subtree(2, 0).value());
  }
  template <class Part>
  std::shared_ptr<Part> part(std::size_t slot) {
    // Slot 0 is the audio chip, 1 the screen chip and 2 the artifact strip. As in stack(), slot
    // and class must match.
    return std::dynamic_pointer_cast<Part>(stack()->subtree(slot, 0).value());
  }
  // One chip is made for each row, so the index follows the order of the rows handed to show():
  // artifact_chip(2) is the third.
  std::shared_ptr<InnerComponent_rectangle_136> artifact_chip(std::size_t index) {
    const auto strip = part<InnerComponent_empty_135>(2);
    return std::dynamic_pointer_cast<InnerComponent_rectangle_136>(
        strip->subtree(0, index).value());
  }
};

struct CaptureScheme {
  bool dark;
  ui::Rgba8 card, fill, accent, danger, warning;
};
// The fill is translucent and has to be blended over the card before it can be compared with a
// drawn pixel. In the dark scheme alpha 0x0F is 15/255, so red becomes 27 + 228 * 15 / 255, about
// 40. In the light one 0x0B takes white down to about 244.
const CaptureScheme kCaptureSchemes[] = {
    {true, "#1B1B1E"_rgba, "#FFFFFF0F"_rgba, "#8B9BFF"_rgba, "#FF7A7A"_rgba, "#F2B35B"_rgba},
    {false, "#FFFFFF"_rgba, "#0000000B"_rgba, "#4453CF"_rgba, "#C82828"_rgba, "#9A5B00"_rgba},
};

TEST_F(X11Capture, IconsAndFillInBothSchemes) {
  show({});
  const auto audio = part<InnerComponent_rectangle_107>(0);
  const auto screen = part<InnerComponent_rectangle_121>(1);
  for (const CaptureScheme& scheme : kCaptureSchemes) {
    SCOPED_TRACE(scheme.dark ? "dark" : "light");
    set_theme(scheme.dark);
    const ui::Rgba8 fill = blend(scheme.fill, scheme.card);
    for (StatusChip* chip :
         {static_cast<StatusChip*>(audio.get()), static_cast<StatusChip*>(screen.get())}) {
      // The probe point, 6 right and 18 down, has to land on bare fill; a pixel of the icon or the
      // text would not match.
      const ui::Rect body = bounds_of(chip->background);
      EXPECT_TRUE(probe(frame(), {body.x + 6, body.y + 18}, fill)) << "chip fill";
    }
    const ui::Rect microphone = bounds_of(audio->icon.path_item);
    // The second pass starts with the tone the first one left at "error", so it has to be set here
    // each time. No pump is needed after it, since any_near() takes its pixels from frame(), which
    // pumps first.
    properties().audio_status_tone.set("success");
    EXPECT_TRUE(any_near(microphone, scheme.accent)) << "microphone in accent";
    // The absent colour is checked too, so that an icon still drawn in its earlier tone, or in
    // both, fails.
    EXPECT_FALSE(any_near(microphone, scheme.danger));
    properties().audio_status_tone.set("error");
    EXPECT_TRUE(any_near(microphone, scheme.danger)) << "microphone in danger";
    EXPECT_FALSE(any_near(microphone, scheme.accent));
    EXPECT_TRUE(any_near(bounds_of(screen->icon.path_item), scheme.warning)) << "monitor";
  }
}

TEST_F(X11Capture, TheStopButtonsAreWhereTheHeadlessLayoutPutsThem) {
  show({retained_artifact("a1", "take.wav", true)});
  HeadlessLauncherBackend headless;
  const auto reference = LauncherWindow::create(headless).value();
  // The reference gets the same visibility flags and artifact row but not the label texts from
  // show(). The comparison therefore also expects the three buttons' boxes not to depend on those
  // texts.
  LauncherProperties& same = reference->properties();
  same.audio_status_visible.set(true);
  same.screen_context_active.set(true);
  same.desktop_capture_artifacts.set(
      make_row_model<DesktopCaptureArtifactRow>({retained_artifact("a1", "take.wav", true)}));
  headless.loop().process_pending();

  const auto real =
      expect_boxes_as_headless(*reference, {"Stop audio", "Stop screen context", "Hold to talk"});
  ASSERT_TRUE(real.contains("Stop audio"));
  // The button's right edge, x plus width, is 620 in a window 640 wide, which leaves 20 to its
  // right.
  EXPECT_EQ(real.at("Stop audio")["x"].get<float>() + real.at("Stop audio")["width"].get<float>(),
            620);
}

TEST_F(X11Capture, RightToLeftAndCjkNamesStayInsideTheirChips) {
  set_theme(true);
  show({retained_artifact("a1", "\u05D4\u05E7\u05DC\u05D8\u05D4-1.wav", false),
        retained_artifact("a2", "\u9332\u97F3.wav", false)});
  const ui::Rgba8 fill = blend("#FFFFFF0F"_rgba, "#1B1B1E"_rgba);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto chip = artifact_chip(i);
    const ui::Rect body = bounds_of(chip->background);
    const ui::Rect text = bounds_of(chip->text);
    // Without ink here the two zero checks below would also pass for a chip whose name was never
    // drawn.
    EXPECT_GT(ink(text, fill), 0) << "the name is drawn";
    // Clear of the rounded corners: the paddings either side of the text
    // hold nothing but the chip's fill.
    const ui::Length middle = body.y + 8;
    // The band is 10 high and runs from 2 inside the chip's left edge up to the text. With the
    // chip at 20 and the text at 30 it would cover x 22 to 29.
    EXPECT_EQ(ink({body.x + 2, middle, text.x - body.x - 2, 10}, fill), 0) << "left of it";
    // The mirror of the check above: it starts where the text's box ends and stops 2 short of the
    // chip's right edge.
    EXPECT_EQ(
        ink({text.x + text.width, middle, body.x + body.width - 2 - text.x - text.width, 10}, fill),
        0)
        << "right of it";
  }
}

TEST_F(X11Capture, ArtifactsWiderThanTheStripRunPastItClippedByTheCard) {
  set_theme(true);
  // Three names of 47 characters each are enough to make the chips together wider than the strip.
  const std::string wide = "a-very-long-recording-name-that-keeps-going.wav";
  show({retained_artifact("a1", wide, true), retained_artifact("a2", wide, true),
        retained_artifact("a3", wide, true)});
  const ui::Rect strip = bounds_of(part<InnerComponent_empty_135>(2)->strip);
  const ui::Rect last = bounds_of(artifact_chip(2)->background);
  EXPECT_GT(last.x + last.width, strip.x + strip.width) << "past the strip";
  // Above the text, the overflowing chip's fill reaches past the strip's
  // right end into the card's margin.
  EXPECT_TRUE(probe(frame(), {strip.x + strip.width + 4, strip.y + 2},
                    blend("#FFFFFF0F"_rgba, "#1B1B1E"_rgba)));
  EXPECT_EQ(window->root().window.width.get(), 640) << "the window keeps its width";
}

}  // namespace
