// The capture status stack with the fake measurer: which parts it holds and
// where, the two status chips' colours, texts, row and Stop buttons, and the
// artifact strip's chips with their delete buttons.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "launcher_window/launcher_fixture.hpp"
#include "qv_background/launcher_window/capture_components.hpp"
#include "qv_platform/ui/fake_text_measurer.hpp"
#include "qv_platform/ui/keys.hpp"

namespace {

using namespace qv_background::generated_LauncherWindow;
using qv_background::generated_LauncherWindow::testing::centre;
using qv_background::generated_LauncherWindow::testing::index_of;
namespace ui = qv_platform::ui;
namespace key = ui::key_text;
using Calls = std::vector<std::string>;

// Index of the capture area among the root's subtrees.
constexpr std::size_t kCaptureSlot = 2;
// The values are the stack's own subtree indices, from top to bottom, so their order must match
// the component's.
enum StackSlot : std::size_t { kAudioSlot, kScreenSlot, kStripSlot };

DesktopCaptureArtifactRow artifact(std::string id, std::string label, bool deletable,
                                   std::string policy = "delete allowed") {
  return {.detail = "Saved microphone WAV",
          .id = std::move(id),
          .label = std::move(label),
          .policy = std::move(policy),
          .deletable = deletable};
}

// The fake measurer's width of `text` at the artifact chip's size 12.
ui::Length chip_text_width(const std::string& text) {
  // Measured without a width limit, so this is the length of the whole text on one line. Expected
  // chip widths add their paddings to it.
  return ui::FakeTextMeasurer().measure(text, {.size = 12}, ui::kUnbounded).preferred_width;
}

// Finds the capture parts by walking down from the root on every call, so a lookup reflects the
// tree as it is now. A test that wants to know whether an instance survived keeps the pointer and
// compares it with a later lookup.
struct CaptureHarness : qv_background::generated_LauncherWindow::testing::LauncherHarness {
  std::shared_ptr<InnerComponent_empty_106> stack() {
    // A range ending at 0 means the area has no instance, and this is checked before asking for
    // instance 0.
    if (root.subtree_range(kCaptureSlot).value().end == 0)
      return nullptr;
    return std::dynamic_pointer_cast<InnerComponent_empty_106>(
        root.subtree(kCaptureSlot, 0).value());
  }
  // Gives null when the stack is absent, when the slot is empty, or when the instance is not a
  // `Part`. `Part` may be a base type: with StatusChip the same call serves both chips.
  template <class Part>
  std::shared_ptr<Part> part(StackSlot slot) {
    const auto holder = stack();
    if (holder == nullptr || holder->subtree_range(slot).value().end == 0)
      return nullptr;
    return std::dynamic_pointer_cast<Part>(holder->subtree(slot, 0).value());
  }
  std::shared_ptr<InnerComponent_rectangle_107> audio() {
    return part<InnerComponent_rectangle_107>(kAudioSlot);
  }
  std::shared_ptr<InnerComponent_rectangle_121> screen() {
    return part<InnerComponent_rectangle_121>(kScreenSlot);
  }
  std::shared_ptr<InnerComponent_empty_135> strip() {
    return part<InnerComponent_empty_135>(kStripSlot);
  }
  // Needs the strip to be present and a row at `index`; unlike the lookups above, it does not test
  // for a missing strip.
  std::shared_ptr<InnerComponent_rectangle_136> artifact_chip(std::size_t index) {
    return std::dynamic_pointer_cast<InnerComponent_rectangle_136>(
        strip()->subtree(0, index).value());
  }
  // Null means that the chip is there but has no delete button, as for a row that is not
  // deletable. The chip itself must exist.
  std::shared_ptr<InnerComponent_rectangle_139> delete_button(std::size_t index) {
    const auto chip = artifact_chip(index);
    if (chip->subtree_range(0).value().end == 0)
      return nullptr;
    return std::dynamic_pointer_cast<InnerComponent_rectangle_139>(chip->subtree(0, 0).value());
  }
  // Sets all three inputs, so leaving out the rows clears any earlier artifacts. Layout and
  // instances are up to date on return, because it ends by settling.
  void show(bool audio_shown, bool screen_shown, std::vector<DesktopCaptureArtifactRow> rows = {}) {
    properties.audio_status_visible.set(audio_shown);
    properties.screen_context_active.set(screen_shown);
    artifacts = make_row_model(std::move(rows));
    properties.desktop_capture_artifacts.set(artifacts);
    settle();
  }
  // Both positions are taken from the same origin, so the difference does not depend on where the
  // window places the stack.
  ui::Length top_in_stack(const ui::Item& item) {
    return bounds_of(item).y - bounds_of(stack()->stack).y;
  }
  // The enum value serves as the index into kPalette, so the two must keep the same order.
  Rgba8 dark(PaletteColor which) { return kPalette[static_cast<std::size_t>(which)].pair.dark; }
  void key_press(std::string_view text) { window->window().inject_key({std::string(text), {}}); }

  // The model last handed over by show(). Tests edit its rows in place to see how existing chips
  // react, which replacing the whole property would not show.
  DesktopCaptureArtifactModel artifacts;
};

class LauncherCapture : public ::testing::Test, public CaptureHarness {};

// Chips are 36 high, the strip 26, gaps are 6, and 12 more lies below the last part. All three
// give 36 + 6 + 36 + 6 + 26 + 12 = 122, and a lone chip 36 + 12 = 48. An absent part takes no gap
// either, so the screen chip's top is 0 alone and 36 + 6 = 42 below the audio chip. A top of -1
// marks an absent part and is not compared.
TEST_F(LauncherCapture, TheAreaStacksItsPresentPartsOnly) {
  struct AreaCase {
    const char* name;
    bool audio, screen, artifacts;
    ui::Length screen_top, strip_top, height;
  };
  const AreaCase cases[] = {
      {"artifacts only", false, false, true, -1, 0, 38},
      {"screen chip only", false, true, false, 0, -1, 48},
      {"both chips", true, true, false, 42, -1, 90},
      {"both chips and artifacts", true, true, true, 42, 84, 122},
  };
  show(false, false);
  // Height of the window without the capture area; each case must add exactly the area's height to
  // it.
  const ui::Length without = root.window.height.get();
  for (const AreaCase& given : cases) {
    SCOPED_TRACE(given.name);
    std::vector<DesktopCaptureArtifactRow> rows;
    if (given.artifacts)
      rows.push_back(artifact("a1", "take.wav", true));
    show(given.audio, given.screen, rows);
    ASSERT_NE(stack(), nullptr);
    EXPECT_EQ(bounds_of(stack()->stack).height, given.height);
    EXPECT_EQ(root.window.height.get(), without + given.height);
    if (given.audio) {
      EXPECT_EQ(top_in_stack(audio()->background), 0);
      EXPECT_EQ(bounds_of(audio()->background),
                (ui::Rect{14, bounds_of(stack()->stack).y, 612, 36}));
    }
    if (given.screen) {
      EXPECT_EQ(top_in_stack(screen()->background), given.screen_top);
    }
    // Checked in both directions, so a part that appears without being asked for fails too.
    EXPECT_EQ(screen() != nullptr, given.screen);
    if (given.artifacts) {
      EXPECT_EQ(top_in_stack(strip()->strip), given.strip_top);
      EXPECT_EQ(bounds_of(strip()->strip).x, 14);
      EXPECT_EQ(bounds_of(strip()->strip).width, 612);
      EXPECT_EQ(bounds_of(strip()->strip).height, 26);
    }
    EXPECT_EQ(strip() != nullptr, given.artifacts);
  }
}

TEST_F(LauncherCapture, TurningAudioOffMovesTheSameScreenChipUp) {
  show(true, true);
  // Held across the change so that a rebuilt chip, which would look the same, is told apart from
  // one that moved.
  const auto screen_chip = screen();
  EXPECT_EQ(top_in_stack(screen_chip->background), 42);
  properties.audio_status_visible.set(false);
  settle();
  EXPECT_EQ(audio(), nullptr);
  EXPECT_EQ(screen(), screen_chip) << "the same instance";
  EXPECT_EQ(top_in_stack(screen_chip->background), 0);
  EXPECT_EQ(bounds_of(stack()->stack).height, 48);
}

TEST_F(LauncherCapture, TheLastArtifactGoneTheAreaGoesAndTheWindowShrinksBack) {
  show(false, false);
  const ui::Length without = root.window.height.get();
  show(false, false, {artifact("a1", "take.wav", true)});
  EXPECT_EQ(root.window.height.get(), without + 38);
  // Removes the row through the model and leaves the property alone, so the area has to notice
  // that the model has become empty. The 38 that must go again is the strip's 26 plus the 12 below
  // it.
  artifacts->remove(0);
  settle();
  EXPECT_EQ(stack(), nullptr);
  EXPECT_EQ(root.window.height.get(), without);
}

TEST_F(LauncherCapture, CaptureEventsAloneCreateNothing) {
  show(false, false);
  const ui::Length without = root.window.height.get();
  // Events supply the audio chip's detail text but are no reason to show the area.
  properties.desktop_capture_events.set(make_row_model<DesktopCaptureEventRow>(
      {{.detail = "Saved", .title = "Voice", .tone = "success"}}));
  settle();
  EXPECT_EQ(stack(), nullptr);
  EXPECT_EQ(root.window.height.get(), without);
}

// The tone is compared as it stands: another case or a leading space makes it a different tone and
// gives the accent colour, as do "warning" and the empty tone.
TEST_F(LauncherCapture, TheMicrophoneTurnsDangerOnlyForTheExactToneError) {
  struct ToneCase {
    const char* tone;
    PaletteColor expected;
  };
  const ToneCase cases[] = {
      {"error", PaletteColor::danger},  {"Error", PaletteColor::accent},
      {" error", PaletteColor::accent}, {"warning", PaletteColor::accent},
      {"", PaletteColor::accent},
  };
  // Fixes the scheme, because the expected colours come from the dark half of each palette pair.
  window->theme().theme_override.set("dark");
  show(true, true);
  for (const ToneCase& given : cases) {
    SCOPED_TRACE(std::string("\"") + given.tone + "\"");
    properties.audio_status_tone.set(given.tone);
    settle();
    EXPECT_EQ(audio()->icon.color.get(), dark(given.expected));
    EXPECT_EQ(screen()->icon.color.get(), dark(PaletteColor::warning)) << "whatever the tone";
  }
}

TEST_F(LauncherCapture, TheAudioLabelJoinsStatusAndModeWithAMiddleDot) {
  show(true, false);
  properties.audio_status_label.set("Listening");
  properties.voice_mode_label.set("Hold-to-talk");
  settle();
  EXPECT_EQ(audio()->label.text.get(), "Listening \u00B7 Hold-to-talk");
  properties.audio_status_label.set("");
  properties.voice_mode_label.set("");
  settle();
  // The separator does not depend on the texts: two empty labels still leave the dot with a space
  // on both sides.
  EXPECT_EQ(audio()->label.text.get(), " \u00B7 ");
}

TEST_F(LauncherCapture, TheAudioDetailIsTheOldestEventKept) {
  show(true, false);
  // Kept through the whole loop, where the event model is replaced five times, to show at the end
  // that the chip was not rebuilt.
  const auto chip = audio();
  EXPECT_EQ(chip->detail.text.get(), "") << "no events";
  // As the app shell keeps them: newest first, at most four.
  std::vector<DesktopCaptureEventRow> kept;
  std::vector<std::string> shown;
  for (int event = 1; event <= 5; ++event) {
    // New events go in front, so the last row is the oldest. After the fourth event the rows are
    // 4, 3, 2, 1 and the chip shows "event 1"; the fifth pushes that one out, leaving 5, 4, 3, 2
    // and "event 2".
    kept.insert(kept.begin(),
                {.detail = "event " + std::to_string(event), .title = "Voice", .tone = "neutral"});
    if (kept.size() > 4)
      kept.pop_back();
    properties.desktop_capture_events.set(make_row_model(kept));
    settle();
    shown.push_back(chip->detail.text.get());
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"event 1", "event 1", "event 1", "event 1", "event 2"}));
  EXPECT_EQ(audio(), chip) << "updated in place";
}

TEST_F(LauncherCapture, ALongDetailIsElidedWhileTheLabelAndStopKeepTheirPlaces) {
  show(true, true);
  properties.audio_status_label.set("Listening");
  properties.voice_mode_label.set("Hold-to-talk");
  properties.screen_context_label.set("Screenshot/OCR");
  settle();
  // Takes the common StatusChip type, so one set of positions holds for both chips.
  const auto check_row = [&](StatusChip& chip, bool long_detail) {
    const ui::Rect body = bounds_of(chip.background);
    const ui::Rect label = bounds_of(chip.label);
    const ui::Rect detail = bounds_of(chip.detail);
    const ui::Rect stop = bounds_of(chip.stop.face);
    // The 15 high icon is centred in the 36 high chip: (36 - 15) / 2 = 10.5.
    EXPECT_EQ(bounds_of(chip.icon.path_item), (ui::Rect{body.x + 12, body.y + 10.5F, 15, 15}));
    EXPECT_EQ(label.x, body.x + 12 + 15 + 10);
    EXPECT_EQ(label.width, ui::FakeTextMeasurer()
                               .measure(chip.label.text.get(), {.size = 12.5F}, ui::kUnbounded)
                               .preferred_width)
        << "the label keeps its whole width";
    EXPECT_EQ(detail.x, label.x + label.width + 10);
    EXPECT_EQ(detail.x + detail.width + 10, stop.x) << "the detail takes the rest";
    // The chip ends at 14 + 612 = 626 and Stop keeps 6 from that end, hence 620 for its right
    // edge. Its top is (36 - 26) / 2 = 5.
    EXPECT_EQ(stop, (ui::Rect{620 - 52, body.y + 5, 52, 26}));
    if (long_detail) {
      EXPECT_LT(detail.width, ui::FakeTextMeasurer()
                                  .measure(chip.detail.text.get(), {.size = 12}, ui::kUnbounded)
                                  .preferred_width);
    }
  };
  SCOPED_TRACE("no events, empty detail");
  // Even an empty detail fills the space between label and Stop, so the same positions must hold
  // before the long texts arrive.
  check_row(*audio(), false);
  check_row(*screen(), false);
  // At 7.2 a character, 200 characters want 1440. The audio chip's label is 24 characters, 180
  // wide, which leaves the detail 317, so it has to be cut.
  properties.desktop_capture_events.set(make_row_model<DesktopCaptureEventRow>(
      {{.detail = std::string(200, 'd'), .title = "Voice", .tone = "neutral"}}));
  properties.screen_context_detail.set(std::string(200, 'd'));
  settle();
  SCOPED_TRACE("long details");
  check_row(*audio(), true);
  check_row(*screen(), true);
  EXPECT_EQ(audio()->detail.overflow.get(), ui::TextOverflow::elide);
}

// The fake measurer sets 7.5 a grapheme at the label's 12.5 and 7.2 at the
// detail's 12; an elided detail can shrink to "…", one grapheme.
struct ChipWidthCase {
  // Each row gives the texts to set and the widths to expect. `min` counts the detail as shrunk to
  // one grapheme, `preferred` counts it whole.
  const char* name;
  StackSlot chip;
  const char* label_first;   // audio_status_label, or screen_context_label
  const char* label_second;  // voice_mode_label; unused by the screen chip
  const char* detail;        // the one capture event's, or screen_context_detail
  ui::Length min, preferred;
};
// The terms are icon, label, detail, Stop, and 48 for padding and gaps: 12 before the icon, 6
// after Stop and three gaps of 10. An empty detail adds nothing to either width, so there the two
// are equal.
const ChipWidthCase kChipWidths[] = {
    // 15 + 180 + 0 + 52 + 48
    {"audio, no events", kAudioSlot, "Listening", "Hold-to-talk", nullptr, 295, 295},
    // 15 + 180 + 7.2 (or 100.8) + 52 + 48
    {"audio with a detail", kAudioSlot, "Listening", "Hold-to-talk", "Saved take.wav", 302.2F,
     395.8F},
    // The separator alone is 22.5.
    {"audio, empty labels", kAudioSlot, "", "", nullptr, 137.5F, 137.5F},
    // 15 + 105 + 7.2 (or 86.4) + 52 + 48
    {"screen context", kScreenSlot, "Screenshot/OCR", "", "Front window", 227.2F, 306.4F},
};

// Sets the texts of the given chip alone and does not settle; the caller must do that before
// reading sizes.
void show_chip_texts(LauncherProperties& properties, const ChipWidthCase& given) {
  const std::string detail = given.detail == nullptr ? "" : given.detail;
  if (given.chip == kAudioSlot) {
    properties.audio_status_label.set(given.label_first);
    properties.voice_mode_label.set(given.label_second);
    std::vector<DesktopCaptureEventRow> events;
    // Without a detail the model is still replaced, by an empty one, so the event of an earlier
    // case does not stay on the chip.
    if (given.detail != nullptr)
      events.push_back({.detail = detail, .title = "Voice", .tone = "success"});
    properties.desktop_capture_events.set(make_row_model(std::move(events)));
  } else {
    properties.screen_context_label.set(given.label_first);
    properties.screen_context_detail.set(detail);
  }
}

TEST_F(LauncherCapture, AChipReportsItsCellsPlusPaddingsAndGapsAsItsWidth) {
  show(true, true);
  for (const ChipWidthCase& given : kChipWidths) {
    SCOPED_TRACE(given.name);
    show_chip_texts(properties, given);
    settle();
    const ui::LayoutInfo width = part<StatusChip>(given.chip)->width_info();
    // The expected values are sums of fractions such as 7.2, which floats hold inexactly, so these
    // two allow for rounding.
    EXPECT_FLOAT_EQ(width.min, given.min);
    EXPECT_FLOAT_EQ(width.preferred, given.preferred);
    EXPECT_EQ(width.max, ui::kUnbounded) << "a text has no maximum";
    EXPECT_EQ(width.stretch, 2) << "the icon's 1 and the detail's 1";
    EXPECT_EQ(width.min_percent, 0);
    EXPECT_EQ(width.max_percent, 100);
  }
}

TEST_F(LauncherCapture, AChipAsWideAsItReportsShowsItsWholeRow) {
  for (const ChipWidthCase& given : kChipWidths) {
    SCOPED_TRACE(given.name);
    // Fresh chips, placed by the stack again.
    show(false, false);
    // The texts are set while the chips are absent; the show() that follows creates the chips with
    // them and settles.
    show_chip_texts(properties, given);
    show(true, true);
    const auto chip = part<StatusChip>(given.chip);
    // Read before the width is changed, as the reference for showing that the label stays as it
    // was.
    const ui::Length label_width = chip->label.width.get();
    const ui::Length detail_preferred =
        ui::FakeTextMeasurer()
            .measure(chip->detail.text.get(), {.size = 12}, ui::kUnbounded)
            .preferred_width;
    for (const bool at_minimum : {false, true}) {
      SCOPED_TRACE(at_minimum ? "at the minimum" : "at the preferred width");
      const ui::LayoutInfo reported = chip->width_info();
      const ui::Length width = at_minimum ? reported.min : reported.preferred;
      // Sets the chip's width directly, in place of the one the stack gives it. This is what makes
      // fresh chips necessary for the next case.
      chip->background.width.set(width);
      EXPECT_EQ(chip->label.width.get(), label_width) << "the label never gives way";
      // At the minimum the detail keeps one grapheme, 7.2, but an empty detail wants 0 and must
      // not be widened to 7.2, hence the smaller of the two.
      EXPECT_NEAR(chip->detail.width.get(),
                  at_minimum ? std::min(detail_preferred, 7.2F) : detail_preferred, 1e-3);
      // The 52 is Stop's width and the 6 the padding after it, so the sum must come out at the
      // chip's right edge.
      EXPECT_NEAR(chip->stop.holder.x.get() + 52 + 6, width, 1e-3) << "Stop whole, 6 from the end";
    }
  }
}

TEST_F(LauncherCapture, AChipReportsItsTallestLineAsItsHeight) {
  show(true, true);
  properties.desktop_capture_events.set(make_row_model<DesktopCaptureEventRow>(
      {{.detail = "Saved take.wav", .title = "Voice", .tone = "success"}}));
  settle();
  // The label and Stop's caption at 12.5 outgrow the detail at 12 (16 high).
  const ui::Length line = 12.5F * 4 / 3;
  // The raw pointers outlive the temporary shared pointers they come from, because the component
  // tree still owns the chips.
  for (StatusChip* chip :
       {static_cast<StatusChip*>(audio().get()), static_cast<StatusChip*>(screen().get())}) {
    EXPECT_EQ(chip->vertical_layout_info(612),
              (ui::LayoutInfo{.max = ui::kUnbounded, .min = line, .preferred = line}))
        << "no padding across, no stretch: the stack holds it at 36";
  }
}

TEST_F(LauncherCapture, TheChipsColourEveryElementByScheme) {
  show(true, true);
  for (const bool dark_scheme : {true, false}) {
    SCOPED_TRACE(dark_scheme ? "dark" : "light");
    window->theme().theme_override.set(dark_scheme ? "dark" : "light");
    settle();
    // Picks the half of the palette pair that belongs to the scheme of this pass.
    const auto pick = [&](PaletteColor which) {
      const ColorPair& pair = kPalette[static_cast<std::size_t>(which)].pair;
      return dark_scheme ? pair.dark : pair.light;
    };
    for (StatusChip* chip :
         {static_cast<StatusChip*>(audio().get()), static_cast<StatusChip*>(screen().get())}) {
      EXPECT_EQ(chip->background.background.get(), pick(PaletteColor::fill_subtle));
      EXPECT_EQ(chip->label.color.get(), pick(PaletteColor::text));
      EXPECT_EQ(chip->detail.color.get(), pick(PaletteColor::text_faint));
      EXPECT_EQ(chip->stop.caption.color.get(), pick(PaletteColor::text_muted));
      EXPECT_EQ(chip->stop.focus_ring.border_color.get(), pick(PaletteColor::accent));
      // Holds while the pointer is elsewhere, so it must be checked before the move below.
      EXPECT_EQ(chip->stop.face.background.get(), ui::kTransparent);
      window->window().inject_pointer(centre(bounds_of(chip->stop.face)),
                                      {ui::PointerButton::left, ui::PointerEventKind::move});
      EXPECT_EQ(chip->stop.face.background.get(), pick(PaletteColor::fill_faint)) << "hovered";
      // Takes the pointer away again, so the next chip and the next scheme start without a hovered
      // button.
      window->window().inject_pointer_exit();
    }
  }
}

// `callback` is the whole call text that the fake shell records, parentheses included, and
// `accessible` is the button's spoken name, which differs from the visible caption "Stop".
struct StopCase {
  const char* name;
  std::size_t slot;
  const char* callback;
  const char* accessible;
};
const StopCase kStops[] = {
    {"audio", kAudioSlot, "desktop_stop_audio()", "Stop audio"},
    {"screen context", kScreenSlot, "desktop_stop_screen_context()", "Stop screen context"},
};

TEST_F(LauncherCapture, EachWayOfActivatingStopRaisesItsCallbackOnce) {
  show(true, true);
  for (const StopCase& given : kStops) {
    SCOPED_TRACE(given.name);
    const auto chip = part<StatusChip>(static_cast<StackSlot>(given.slot));
    // The accessibility calls take an item's index within its component, not the item, so it is
    // looked up once here.
    const std::size_t face = index_of(*chip, chip->stop.face);
    const ui::AccessibleState state = chip->accessible_state(face);
    EXPECT_EQ(state.role, ui::AccessibleRole::button);
    EXPECT_EQ(state.label, given.accessible);
    EXPECT_EQ(state.enabled, "true");
    EXPECT_EQ(chip->accessible_state(index_of(*chip, chip->stop.caption)).label, "Stop");

    // Puts the focus on the prompt first; otherwise the check after the click could not tell
    // whether the click had moved it.
    root.focus_prompt_at_end();
    settle();
    // The shell's record grows with every call, so it is cleared before each action and the
    // comparison then also proves that the callback came just once.
    shell.calls.clear();
    click(centre(bounds_of(chip->stop.face)));
    EXPECT_EQ(shell.calls, Calls{given.callback}) << "click";
    EXPECT_EQ(focused_item(), &root.prompt_input) << "a click leaves the focus";
    EXPECT_FALSE(shown(chip->stop.focus_ring)) << "a click shows no ring";

    // Keys go to the focused item, and the click above left the focus on the prompt, so Stop has
    // to be focused explicitly.
    ASSERT_TRUE(window->window().set_focus(*chip, chip->stop.focus));
    for (const std::string_view pressed : {key::kReturn, key::kSpace}) {
      shell.calls.clear();
      key_press(pressed);
      EXPECT_EQ(shell.calls, Calls{given.callback}) << "key " << int(pressed.front());
    }
    shell.calls.clear();
    key_press("x");
    EXPECT_EQ(shell.calls, Calls{}) << "a letter passes on";

    shell.calls.clear();
    EXPECT_TRUE(chip->accessible_default_action(face));
    EXPECT_EQ(shell.calls, Calls{given.callback}) << "default action";

    shell.calls.clear();
    // Two clicks without settling or clearing in between must give two calls, so the button does
    // not wait for the shell to change anything.
    click(centre(bounds_of(chip->stop.face)));
    click(centre(bounds_of(chip->stop.face)));
    EXPECT_EQ(shell.calls, (Calls{given.callback, given.callback}))
        << "the chip neither hides nor disables itself";
  }
}

TEST_F(LauncherCapture, TabReachesStopAudioThenStopScreenContextThenTheToolbar) {
  properties.prompt_text.set("fix");
  // A deletable artifact is present so that its delete button could take a Tab stop if it were in
  // the focus order.
  show(true, true, {artifact("a1", "take.wav", true)});
  root.focus_prompt_at_end();
  settle();
  std::vector<ui::Item*> reached;
  // The first two presses reach the Stop buttons from top to bottom, and the third has to pass
  // over the artifact strip to the toolbar.
  for (int i = 0; i < 3; ++i) {
    key_press(key::kTab);
    reached.push_back(focused_item());
  }
  EXPECT_EQ(reached, (std::vector<ui::Item*>{&audio()->stop.focus, &screen()->stop.focus,
                                             &root.task_segment.focus}))
      << "neither the artifact's delete button nor its chip";
  // Starts again from the prompt, so that the ring is checked on a button reached by a single Tab.
  root.focus_prompt_at_end();
  settle();
  key_press(key::kTab);
  EXPECT_TRUE(audio()->stop.keyboard_focus.get());
  EXPECT_TRUE(shown(audio()->stop.focus_ring)) << "Tab shows the ring";
}

// A chip's width is its text plus paddings: 9 + 9 = 18 without a delete button, and 9 + 6 + 18 + 4
// = 37 with one, for the left padding, gap, button and right padding. The first text has 29
// characters at 7.2, or 208.8, so that chip goes from 226.8 to 245.8 and back as its row changes.
// Neighbouring chips are 6 apart.
TEST_F(LauncherCapture, ArtifactChipsPackAtTheirOwnWidthsAndFlipInPlace) {
  const std::string first_text = "take.wav \u00B7 retained by policy";
  const std::string second_text = "memo.wav \u00B7 delete allowed";
  show(false, false,
       {artifact("a1", "take.wav", false, "retained by policy"), artifact("a2", "memo.wav", true)});
  // Both chips are kept to show that changing a row updates them where they are.
  const auto first = artifact_chip(0);
  const auto second = artifact_chip(1);
  EXPECT_EQ(first->text.text.get(), first_text);
  const ui::Rect strip_box = bounds_of(strip()->strip);
  const ui::Rect first_box = bounds_of(first->background);
  const ui::Rect second_box = bounds_of(second->background);
  EXPECT_EQ(first_box, (ui::Rect{strip_box.x, strip_box.y, chip_text_width(first_text) + 18, 26}));
  EXPECT_EQ(second_box.x, first_box.x + first_box.width + 6);
  EXPECT_EQ(second_box.width, chip_text_width(second_text) + 37);
  EXPECT_EQ(bounds_of(first->text).x, first_box.x + 9);
  EXPECT_EQ(delete_button(0), nullptr);

  const auto button = delete_button(1);
  ASSERT_NE(button, nullptr);
  const ui::Rect face = bounds_of(button->face);
  // The button is centred in the chip's height, (26 - 18) / 2 = 4, and its 11 wide icon in the
  // button, (18 - 11) / 2 = 3.5.
  EXPECT_EQ(face, (ui::Rect{second_box.x + second_box.width - 4 - 18, second_box.y + 4, 18, 18}));
  EXPECT_EQ(bounds_of(button->icon.path_item), (ui::Rect{face.x + 3.5F, face.y + 3.5F, 11, 11}));

  // Only `deletable` differs from the old row, so the added width comes from the button and not
  // from the text.
  artifacts->set_row(0, artifact("a1", "take.wav", true, "retained by policy"));
  settle();
  EXPECT_EQ(artifact_chip(0), first) << "the same chip";
  EXPECT_EQ(bounds_of(first->background).width, chip_text_width(first_text) + 37);
  EXPECT_NE(delete_button(0), nullptr);
  EXPECT_EQ(bounds_of(second->background).x, first_box.x + chip_text_width(first_text) + 37 + 6)
      << "the next chip moves along";
  // Writes the same row again next: the button's instance must stay, as a rebuilt one would be a
  // different pointer.
  const auto kept_button = delete_button(0);
  artifacts->set_row(0, artifact("a1", "take.wav", true, "retained by policy"));
  settle();
  EXPECT_EQ(delete_button(0), kept_button) << "an equal row leaves the chip untouched";
  artifacts->set_row(0, artifact("a1", "take.wav", false, "retained by policy"));
  settle();
  EXPECT_EQ(delete_button(0), nullptr);
  EXPECT_EQ(bounds_of(first->background).width, chip_text_width(first_text) + 18);
}

// As in the audio label, the separator stays when the text after it is empty, and the accessible
// label repeats the visible text, trailing space included.
TEST_F(LauncherCapture, AnEmptyPolicyStillEndsWithTheSeparator) {
  show(false, false, {artifact("a1", "take.wav", false, "")});
  EXPECT_EQ(artifact_chip(0)->text.text.get(), "take.wav \u00B7 ");
  const std::size_t text = index_of(*artifact_chip(0), artifact_chip(0)->text);
  EXPECT_EQ(artifact_chip(0)->accessible_state(text).label, "take.wav \u00B7 ");
}

TEST_F(LauncherCapture, DeleteButtonsPassTheirOwnIdsByPointerAndAction) {
  // Two rows share the label "take.wav", so their accessible names are equal and just the id can
  // tell which button was pressed.
  show(false, false,
       {artifact("id-a", "take.wav", true), artifact("id-b", "take.wav", true),
        artifact("id-c", "other.wav", true)});
  root.focus_prompt_at_end();
  settle();
  const auto first = delete_button(0);
  const auto second = delete_button(1);
  // The index is taken from the first button and used for the second as well, which works because
  // both are the same component type.
  const std::size_t face = index_of(*first, first->face);
  EXPECT_EQ(first->accessible_state(face).label, "Delete take.wav");
  EXPECT_EQ(second->accessible_state(face).label, "Delete take.wav");
  EXPECT_EQ(second->accessible_state(face).role, ui::AccessibleRole::button);
  EXPECT_EQ(second->accessible_state(face).enabled, "true");

  click(centre(bounds_of(second->face)));
  EXPECT_EQ(shell.calls, Calls{"desktop_delete_artifact(id-b)"}) << "its id, not its index";
  EXPECT_EQ(focused_item(), &root.prompt_input);
  shell.calls.clear();
  EXPECT_TRUE(first->accessible_default_action(face));
  EXPECT_EQ(shell.calls, Calls{"desktop_delete_artifact(id-a)"});

  // The shell removed the first row: the second chip's button now stands at
  // index 0 and still passes its own id.
  artifacts->remove(0);
  // Lets the strip drop the removed row's chip before index 0 is looked up again.
  settle();
  shell.calls.clear();
  click(centre(bounds_of(delete_button(0)->face)));
  EXPECT_EQ(shell.calls, Calls{"desktop_delete_artifact(id-b)"});
}

TEST_F(LauncherCapture, ArtifactsWiderThanTheStripKeepTheirWidths) {
  const std::string wide(60, 'w');
  show(false, false, {artifact("a", wide, true), artifact("b", wide, true)});
  const ui::Rect first = bounds_of(artifact_chip(0)->background);
  const ui::Rect second = bounds_of(artifact_chip(1)->background);
  // The text has 60 + 17 = 77 characters, 554.4 wide, so a chip wants 591.4. Two of them and the
  // gap of 6 come to 1188.8, well over the strip's 612.
  const ui::Length wanted = chip_text_width(wide + " \u00B7 delete allowed") + 37;
  EXPECT_EQ(first.width, wanted);
  EXPECT_EQ(second.width, wanted) << "never shrunk";
  EXPECT_GT(second.x + second.width, bounds_of(strip()->strip).x + 612) << "runs past the strip";
}

}  // namespace
