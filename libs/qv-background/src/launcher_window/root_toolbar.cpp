// The toolbar: the mode switch with its two segments, the options, hold-to-
// talk and send buttons, and the row that places them and the chips.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "root_geometry.hpp"

namespace qv_background::generated_LauncherWindow {

namespace {

using namespace root_geometry;

constexpr ui::Length kRowTop = kToolbarRowTop;
constexpr ui::Length kRowHeight = kToolbarRowHeight;
constexpr ui::Length kSegmentTop = 2;
constexpr ui::Length kButtonSize = 32;
constexpr ui::Length kGlyphSize = 16;
// An inset of 8 on each side of a 16 glyph adds up to the 32 of kButtonSize, which centres it;
// change the three together.
constexpr ui::Length kGlyphInset = 8;
// Half of kButtonSize, so the square send button is drawn as a full circle.
constexpr ui::Length kSendRadius = 16;

// The toolbar row: 12 in from either side, its cells 4 apart.
constexpr ui::BoxLayout kToolbarRow{
    .direction = ui::Orientation::horizontal, .spacing = 4, .padding_along = {12, 12}};
// Takes all the width the others leave.
constexpr ui::LayoutInfo kSpring{.min = 0, .preferred = 0, .stretch = 1};

void place_in_row(ui::Item& item) {
  item.y.set(kRowTop);
  item.height.set(kRowHeight);
}

void place_glyph(ui::Item& glyph) {
  glyph.x.set(kGlyphInset);
  glyph.y.set(kGlyphInset);
  glyph.width.set(kGlyphSize);
  glyph.height.set(kGlyphSize);
}

// The segments side by side, each at its own width, 2 in from either end.
constexpr ui::BoxLayout kSegmentRow{.direction = ui::Orientation::horizontal,
                                    .padding_along = {2, 2}};

// The panels the options button stands for.
constexpr std::array<std::string_view, 5> kOptionsPanels{"task-options", "chat-options",
                                                         "repository", "branch", "agents"};

}  // namespace

// Binds the mode switch and the options button. Widths flow upwards from the captions: the
// segments' width_info gives mode_switch.width, which segment_cells_ then divides into the
// positions and widths of the two faces. The horizontal places in the row are left to
// bind_toolbar_row.
void InnerLauncherWindow::bind_toolbar() {
  const GlobalsAccess globals = GlobalsAccess::through(globals_);

  struct SegmentUse {
    Segment& segment;
    const char* text;
    const char* accessible_text;
    bool selected_in_chat;
    const char* mode;
  };
  // The table is a temporary that is gone after the loop, so the closures below copy in_chat and
  // mode instead of holding a reference to use.
  for (const SegmentUse& use : {SegmentUse{task_segment, "Task", "Task mode", false, "coding"},
                                SegmentUse{chat_segment, "Chat", "Web chat mode", true, "chat"}}) {
    use.segment.set_up(globals);
    use.segment.text.set(use.text);
    use.segment.accessible_text.set(use.accessible_text);
    // One segment compares chat_mode with false and the other with true, so exactly one is
    // selected at a time.
    use.segment.selected.set_binding(
        [this, in_chat = use.selected_in_chat] { return chat_mode.get() == in_chat; });
    // A click only reports "coding" or "chat" through mode_selected; nothing here sets chat_mode,
    // so the highlight moves when that property changes.
    use.segment.clicked.set_handler(
        [this, mode = std::string(use.mode)] { mode_selected.call(mode); });
    use.segment.face.y.set(kSegmentTop);
  }
  // Cell 0 is the task segment and cell 1 the chat segment, following the order of widths; the
  // four face bindings below rely on it.
  segment_cells_.set_binding([this] {
    const std::array widths{task_segment.width_info(), chat_segment.width_info()};
    const auto cells = ui::solve_box_layout(kSegmentRow, widths, mode_switch.width.get());
    return std::array{cells[0], cells[1]};
  });
  task_segment.face.x.set_binding([this] { return segment_cells_.get()[0].position; });
  task_segment.face.width.set_binding([this] { return segment_cells_.get()[0].size; });
  chat_segment.face.x.set_binding([this] { return segment_cells_.get()[1].position; });
  chat_segment.face.width.set_binding([this] { return segment_cells_.get()[1].size; });
  place_in_row(mode_switch);
  mode_switch.border_radius.set(9);
  mode_switch.background.set_binding(
      [globals] { return globals.color(PaletteColor::fill_subtle); });
  toolbar_spacer.width.set(6);
  // The two preferred widths plus 2 at either end: segments of 54 and 56 make a switch of 114. It
  // reads width_info and not segment_cells_, which itself depends on this width, so the bindings
  // form no loop.
  mode_switch.width.set_binding([this] {
    const std::array widths{task_segment.width_info(), chat_segment.width_info()};
    return ui::box_layout_info(kSegmentRow, widths, ui::Orientation::horizontal).preferred;
  });

  options_button.set_up(globals);
  options_button.face.y.set(kRowTop);
  options_button.icon.set(std::string(icons::kSliders));
  options_button.accessible_text.set("Options");
  options_button.active.set_binding([this] {
    const std::string& open = active_panel.get();
    return std::ranges::find(kOptionsPanels, open) != kOptionsPanels.end();
  });
  // Opens the options panel of the current mode. The other names in kOptionsPanels light the
  // button too but are not opened from here.
  options_button.clicked.set_handler(
      [this] { open_panel(chat_mode.get() ? "chat-options" : "task-options"); });
}

void InnerLauncherWindow::bind_toolbar_row() {
  // Solves the whole row at once and spreads the result over 11 fixed cells: switch, gap, four
  // chips, spring, options, hold-to-talk, send gap, send. Fixed indices let the bindings below
  // name a cell whichever chips exist.
  toolbar_cells_.set_binding([this] {
    // Only the chips that exist take a cell (and the spacing around it).
    std::array<std::shared_ptr<ToolbarChipTree>, 4> chips{
        workspace_chip_.instance_if_present(), manager_chip_.instance_if_present(),
        services_chip_.instance_if_present(), profile_chip_.instance_if_present()};
    // The entries go in from left to right in the order of the cell indices, since the loop below
    // pairs them by position alone.
    std::vector<ui::LayoutInfo> infos{ui::LayoutInfo::fixed(mode_switch.width.get()),
                                      ui::LayoutInfo::fixed(toolbar_spacer.width.get())};
    for (const auto& chip : chips) {
      if (chip)
        infos.push_back(chip->chip.width_info());
    }
    infos.insert(
        infos.end(),
        {kSpring, ui::LayoutInfo::fixed(kButtonSize), ui::LayoutInfo::fixed(kButtonSize),
         ui::LayoutInfo::fixed(send_spacer.width.get()), ui::LayoutInfo::fixed(kButtonSize)});
    const auto solved = ui::solve_box_layout(kToolbarRow, infos, card_width());
    std::array<ui::CellGeometry, 11> cells{};
    std::size_t next = 0;
    // next advances only for cells that were solved. With just the workspace and services chips
    // there are nine solved entries: those chips take solved[2] and solved[3], the manager and
    // profile cells stay default, and the spring takes solved[4].
    for (std::size_t cell = 0; cell < cells.size(); ++cell) {
      const bool absent_chip =
          cell >= kFirstChipCell && cell < kSpringCell && !chips[cell - kFirstChipCell];
      cells[cell] = absent_chip ? ui::CellGeometry{} : solved[next++];
    }
    return cells;
  });
  // Makes a binding for one cell's position. The cell number is copied, as the inner closure
  // outlives the call.
  const auto x_of = [this](std::size_t cell) {
    return [this, cell] { return toolbar_cells_.get()[cell].position; };
  };
  mode_switch.x.set_binding(x_of(kModeSwitchCell));
  toolbar_spacer.x.set_binding(x_of(kModeSwitchGapCell));
  place_in_row(toolbar_spacer);
  toolbar_flexible_spacer.x.set_binding(x_of(kSpringCell));
  toolbar_flexible_spacer.width.set_binding(
      [this] { return toolbar_cells_.get()[kSpringCell].size; });
  place_in_row(toolbar_flexible_spacer);
  options_button.face.x.set_binding(x_of(kOptionsCell));
  microphone_button.x.set_binding(x_of(kHoldToTalkCell));
  send_spacer.x.set_binding(x_of(kSendGapCell));
  place_in_row(send_spacer);
  send_button.x.set_binding(x_of(kSendCell));
}

// Binds a chip's x to its cell. The chip number must follow the order of the chips array in
// bind_toolbar_row, 0 for workspace up to 3 for profile, or the chip lands in another's place. The
// window is reached through a link, not a captured this.
void InnerLauncherWindow::place_in_toolbar(ToolbarChipTree& placed, std::size_t chip) {
  placed.chip.background.x.set_binding([window = link(), chip] {
    return window.read([chip](InnerLauncherWindow& root) {
      return root.toolbar_cells_.get()[kFirstChipCell + chip].position;
    });
  });
}

void InnerLauncherWindow::bind_talk_and_send() {
  const GlobalsAccess globals = GlobalsAccess::through(globals_);

  // Hold to talk: down starts, up or a cancelled press stops; only the
  // primary button counts.
  for (ui::Item* square : std::initializer_list<ui::Item*>{&microphone_button, &send_button}) {
    place_in_row(*square);
    square->width.set(kButtonSize);
  }
  microphone_button.border_radius.set(8);
  // A visible audio status wins over hovering, so the button keeps its accent fill while the
  // pointer comes and goes.
  microphone_button.background.set_binding([this, globals] {
    if (audio_status_visible.get())
      return globals.color(PaletteColor::accent_soft);
    if (microphone_touch.hovered.get())
      return globals.color(PaletteColor::fill_faint);
    return ui::kTransparent;
  });
  microphone_touch.x.set(0);
  microphone_touch.y.set(0);
  microphone_touch.width.set(kButtonSize);
  microphone_touch.height.set(kButtonSize);
  // Other kinds of pointer event match neither branch and do nothing.
  microphone_touch.pointer_event.set_handler([this](ui::PointerEvent event) {
    if (event.button != ui::PointerButton::left)
      return;
    if (event.kind == ui::PointerEventKind::down)
      hold_to_talk_pressed.call();
    else if (event.kind == ui::PointerEventKind::up || event.kind == ui::PointerEventKind::cancel)
      hold_to_talk_released.call();
  });
  microphone_icon.path.set(std::string(icons::kMicrophone));
  microphone_icon.color.set_binding([this, globals] {
    return globals.color(audio_status_visible.get() ? PaletteColor::accent
                                                    : PaletteColor::text_muted);
  });
  place_glyph(microphone_icon.path_item);

  send_spacer.width.set(4);
  send_button.border_radius.set(kSendRadius);
  // can_submit drives the fill, the glyph colour, the cursor and the enabled state of both touch
  // and focus, so the button looks and acts disabled together.
  send_button.background.set_binding([this, globals] {
    return globals.color(can_submit.get() ? PaletteColor::text_strong : PaletteColor::fill_subtle);
  });
  send_control.wire({send_button, send_touch, send_focus, send_ring_clip, send_focus_ring},
                    kSendRadius, globals);
  send_control.clicked.set_handler([this] { submit_prompt.call(); });
  send_touch.enabled.set_binding([this] { return can_submit.get(); });
  send_touch.mouse_cursor.set_binding([this] {
    return can_submit.get() ? ui::MouseCursor::pointer : ui::MouseCursor::default_cursor;
  });
  send_focus.enabled.set_binding([this] { return can_submit.get(); });
  send_icon.path.set(std::string(icons::kArrowUp));
  send_icon.path_item.stroke_width.set(2.2F);
  send_icon.color.set_binding([this, globals] {
    return globals.color(can_submit.get() ? PaletteColor::background : PaletteColor::text_faint);
  });
  place_glyph(send_icon.path_item);
}

}  // namespace qv_background::generated_LauncherWindow
