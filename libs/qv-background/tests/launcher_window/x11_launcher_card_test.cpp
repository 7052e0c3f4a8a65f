// The launcher card in a real X11 window under a private Xvfb, drawn with
// pango and the pinned fonts: its colours in both schemes, typing through
// XTest, long and pasted prompts, a right-to-left prompt, and the toolbar
// where the headless layout puts it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher_window/fake_launcher_shell.hpp"
#include "launcher_window/headless_launcher_backend.hpp"
#include "launcher_window/launcher_fixture.hpp"
#include "launcher_window/x11_launcher_fixture.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_background/launcher_window/x11_launcher_backend.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/pango_text_measurer.hpp"
#include "qv_platform/ui/text_input.hpp"
#include "qv_platform/ui/x11_window_adapter.hpp"
#include "qv_testkit/display/pixel_probe.hpp"
#include "qv_testkit/display/xtest_typer.hpp"
#include "qv_testkit/manual_clock.hpp"
#include "qv_testkit/pinned_fonts.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/xvfb_server.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using namespace qv_background::generated_LauncherWindow::testing;
namespace ui = qv_platform::ui;
using namespace qv_platform::ui::color_literals;
using qv_testkit::blend;
using qv_testkit::probe;

class X11LauncherCard : public X11LauncherFixture {};

// The card and solid_send are opaque and compared as they stand. The other two carry alpha and
// must go through blend() with the card first.
struct SchemeColours {
  bool dark;
  ui::Rgba8 card;
  ui::Rgba8 faint_send;
  ui::Rgba8 solid_send;
  ui::Rgba8 microphone_tint;
};

// In the dark scheme the microphone tint has alpha 0x21, or 33/255, so over the card it comes to
// about (41, 44, 59).
const SchemeColours kSchemes[] = {
    {true, "#1B1B1E"_rgba, "#FFFFFF0F"_rgba, "#EDEDEF"_rgba, "#8B9BFF21"_rgba},
    {false, "#FFFFFF"_rgba, "#0000000B"_rgba, "#18181B"_rgba, "#4453CF17"_rgba},
};

constexpr ui::Point kCardCorner{630, 30};  // card background, right of the prompt
// Holds only for a one-line prompt with no audio chip showing, because both a taller prompt and
// the chip move the button down.
constexpr ui::Point kOnSend{600, 82};      // inside the circle, beside the arrow

TEST_F(X11LauncherCard, ItsColoursInBothSchemes) {
  for (const SchemeColours& scheme : kSchemes) {
    SCOPED_TRACE(scheme.dark ? "dark" : "light");
    set_theme(scheme.dark);
    // The second scheme inherits the prompt "fix" and the visible audio chip from the first. Both
    // are undone here, or the faint button would be solid and kOnSend would miss it.
    properties().prompt_text.set("");
    properties().audio_status_visible.set(false);
    EXPECT_TRUE(probe(frame(), kCardCorner, scheme.card));
    EXPECT_TRUE(probe(frame(), kOnSend, blend(scheme.faint_send, scheme.card)));
    properties().prompt_text.set("fix");
    EXPECT_TRUE(probe(frame(), kOnSend, scheme.solid_send));

    properties().audio_status_visible.set(true);
    // bounds_of() does not pump by itself, so the new layout has to settle before the microphone's
    // place is read.
    pump();
    // The audio chip above the toolbar moves the button down.
    const ui::Rect microphone = bounds_of(window->root().microphone_button);
    const ui::Point on_microphone{microphone.x + 4, microphone.y + 16};  // beside the glyph
    window->window().inject_pointer(on_microphone,
                                    {ui::PointerButton::left, ui::PointerEventKind::move});
    // Confirms that the pointer really is over the button; otherwise the tint check below would
    // say nothing about hover.
    EXPECT_TRUE(window->root().microphone_touch.hovered.get());
    EXPECT_TRUE(probe(frame(), on_microphone, blend(scheme.microphone_tint, scheme.card)))
        << "the audio tint wins over the hover";
    // Ends the hover so that it does not carry over into the next scheme.
    window->window().inject_pointer_exit();
  }
}

TEST_F(X11LauncherCard, ThePlaceholderGoesWithTheFirstKey) {
  // Covers x 200 to 599, well to the right of where a single "x" is drawn, so ink left here after
  // the key can only be the placeholder's. The comparison uses the dark card, which is the scheme
  // the window starts in.
  const ui::Rect placeholder_tail{200, 18, 400, 22};
  EXPECT_GT(ink(placeholder_tail, "#1B1B1E"_rgba), 0);
  const auto keys = typer();
  ASSERT_NE(keys, nullptr);
  keys->type_text("x");
  EXPECT_EQ(properties().prompt_text.get(), "x");
  EXPECT_EQ(ink(placeholder_tail, "#1B1B1E"_rgba), 0);
}

TEST_F(X11LauncherCard, TypedTextReachesTheShellExactly) {
  const auto keys = typer();
  ASSERT_NE(keys, nullptr);
  // Mixes characters of one, two and three UTF-8 bytes and a right-to-left word, so text cut or
  // reordered by bytes would not compare equal.
  const std::string text =
      "Fix the login bug \u2014 \u00E9, \u65E5\u672C, \u05E9\u05DC\u05D5\u05DD";
  keys->type_text(text);
  // Must stop the test when empty, since back() on an empty vector is undefined. Only the last
  // call is compared, because it carries the whole text while earlier keys may have reported
  // shorter ones.
  ASSERT_FALSE(shell->calls.empty());
  EXPECT_EQ(shell->calls.back(), "prompt_edited(" + text + ")");
}

TEST_F(X11LauncherCard, AHebrewPromptIsSetInsideTheCard) {
  const auto keys = typer();
  ASSERT_NE(keys, nullptr);
  const std::string text = "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";
  keys->type_text(text);
  EXPECT_EQ(properties().prompt_text.get(), text);
  EXPECT_GT(ink({22, 18, 596, 22}, "#1B1B1E"_rgba), 0);
  // Between the card's border and the text's box, on either side.
  EXPECT_EQ(ink({1, 18, 20, 22}, "#1B1B1E"_rgba), 0) << "nothing left of the text";
  // Covers x 619 to 637. The outermost columns are left out on both sides because the card's
  // border is drawn there.
  EXPECT_EQ(ink({619, 18, 19, 22}, "#1B1B1E"_rgba), 0) << "nothing right of it";
  // 112 is the window's height with a single line, so the prompt did not wrap.
  EXPECT_EQ(window->root().window.height.get(), 112);
}

TEST_F(X11LauncherCard, AWordLongerThanTheCardWrapsInsideIt) {
  // With no space in it the word offers no ordinary place to wrap and has to be broken between
  // letters.
  properties().prompt_text.set(std::string(2000, 'w'));
  const float height = window->root().window.height.get();
  EXPECT_GT(height, 112) << "the word broke onto more lines";
  const ui::Rgba8 card = "#1B1B1E"_rgba;
  EXPECT_GT(ink({22, 18, 596, 40}, card), 0);
  // The strip's height follows the window's: it starts at y 18 and ends 72 above the bottom. For a
  // window 290 high that is 200 rows, y 18 to 217.
  EXPECT_EQ(ink({619, 18, 19, height - 56 - 18 - 16}, card), 0)
      << "nothing drawn right of the text";
}

TEST_F(X11LauncherCard, AFortyLinePasteGrowsTheWindowTo290AndKeepsTheCaretInView) {
  // The clipboard has to be filled before Ctrl+V is pressed. The paste then travels as real key
  // events, not as a direct set of the prompt.
  x11->set_clipboard_text(lines_of_text(40));
  const auto keys = typer();
  ASSERT_NE(keys, nullptr);
  keys->press_key("v", {.control = true});
  EXPECT_EQ(properties().prompt_text.get(), lines_of_text(40));
  EXPECT_EQ(window->root().window.height.get(), 290);
  const InnerLauncherWindow& root = window->root();
  const ui::Rect caret = ui::text_input_caret_rect(measurer, root.prompt_input,
                                                   root.prompt_input.cursor_position.get());
  // The caret's rectangle is in the input's own coordinates, and adding viewport_y turns it into a
  // position within the scroller. A caret at 800 with the viewport at -620 would show at 180. The
  // half unit allowed below absorbs rounding.
  const float shown_top = caret.y + root.prompt_scroller.viewport_y.get();
  EXPECT_GE(shown_top, 0);
  EXPECT_LE(shown_top + caret.height, root.prompt_scroller.height.get() + 0.5F)
      << "the caret's line is in view";
}

TEST_F(X11LauncherCard, TheToolbarButtonsAreWhereTheHeadlessLayoutPutsThem) {
  // Neither window has any property changed after creation, so the two are compared in their
  // starting state.
  HeadlessLauncherBackend headless;
  const auto reference = LauncherWindow::create(headless).value();
  expect_boxes_as_headless(*reference,
                           {"Options", "Hold to talk", "Send to the workspace manager"});
}

}  // namespace
