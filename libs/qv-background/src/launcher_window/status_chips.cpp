// The audio and screen-context chips: one design, told apart by their
// content table.

#include <algorithm>
#include <ranges>
#include <string>
#include <vector>

#include "cell_placement.hpp"
#include "qv_background/launcher_window/capture_components.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

namespace {

// icon 15 · label · detail · Stop 52, 12 in from the left, 6 from the right.
constexpr ui::BoxLayout kStatusChipRow{
    .direction = ui::Orientation::horizontal, .spacing = 10, .padding_along = {12, 6}};
constexpr ui::Length kChipRadius = 9;
constexpr ui::Length kIconCell = 15;
constexpr ui::Length kIconSize = 15;
constexpr ui::Length kIconTop = 10.5F;
constexpr ui::Length kStopCell = 52;

// U+00B7 with a space either side.
constexpr std::string_view kSeparator = " \u00B7 ";

// A chip's bindings keep a reference to its table for as long as they live, so both tables must
// have static lifetime.
const StatusChipContent kAudioChip{
    .icon = icons::kMicrophone,
    .stop_button = {kStopCell, "Stop", "Stop audio", TextButtonFace::quiet},
    // Only the exact tone counts: "Error" or " error" is no failure.
    .icon_color =
        [](const InnerLauncherWindow& window) {
          return window.audio_status_tone.get() == "error" ? PaletteColor::danger
                                                           : PaletteColor::accent;
        },
    .label =
        [](const InnerLauncherWindow& window) {
          // A label "A" and a mode "B" read "A · B"; with an empty mode the separator still
          // stands.
          return window.audio_status_label.get() + std::string(kSeparator) +
                 window.voice_mode_label.get();
        },
    // The app shell lists events newest first, so the last row is the oldest
    // one it still keeps.
    .detail =
        [](const InnerLauncherWindow& window) {
          const DesktopCaptureEventModel& events = window.desktop_capture_events.get();
          // Must come before back(), which is undefined on an empty list. With no event the detail
          // is an empty text.
          if (row_count(events) == 0)
            return std::string();
          return events->rows().back().detail;
        },
    .raise_stop = [](InnerLauncherWindow& window) { window.desktop_stop_audio.call(); },
};

const StatusChipContent kScreenContextChip{
    .icon = icons::kMonitor,
    .stop_button = {kStopCell, "Stop", "Stop screen context", TextButtonFace::quiet},
    .icon_color = [](const InnerLauncherWindow& /*window*/) { return PaletteColor::warning; },
    .label = [](const InnerLauncherWindow& window) { return window.screen_context_label.get(); },
    .detail = [](const InnerLauncherWindow& window) { return window.screen_context_detail.get(); },
    .raise_stop = [](InnerLauncherWindow& window) { window.desktop_stop_screen_context.call(); },
};

}  // namespace

// Binds the tree's items to the four solved cells and to the content table. Data comes from the
// window through the root link and goes back only by the stop button, whose click runs raise_stop
// on the window.
StatusChip::StatusChip(RootLink root, const StatusChipContent& content)
    : StatusChipTree(std::move(root), content.icon, content.stop_button) {
  // The parameter root has been moved into the base, so the stored link is read through
  // this->root().
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  const RootLink& window = this->root();
  cells_.set_binding([this] { return solve_cells(); });
  // Makes a getter for one cell. The geometry bindings below each take their own copy, so they do
  // not depend on this local.
  const auto cell = [this](StatusChipCell which) {
    return [this, which] { return cells()[static_cast<std::size_t>(which)]; };
  };

  background.border_radius.set(kChipRadius);
  background.height.set(kStatusChipHeight);
  background.background.set_binding([globals] { return globals.color(PaletteColor::fill_subtle); });

  icon_holder.y.set(0);
  label.y.set(0);
  detail.y.set(0);
  icon_holder.x.set_binding([at = cell(StatusChipCell::icon)] { return at().position; });
  icon_holder.width.set(kIconCell);
  icon_holder.height.set(kStatusChipHeight);
  icon.path_item.x.set(0);
  icon.path_item.y.set(kIconTop);
  icon.path_item.width.set(kIconSize);
  icon.path_item.height.set(kIconSize);
  // The closure gets its own copy of the link but only a reference to content.
  icon.color.set_binding([window, globals, &content] {
    return globals.color(
        window.read([&content](InnerLauncherWindow& root) { return content.icon_color(root); }));
  });

  label.vertical_alignment.set(ui::TextVerticalAlignment::center);
  label.text.set_binding([window, &content] {
    return window.read([&content](InnerLauncherWindow& root) { return content.label(root); });
  });
  label.color.set_binding([globals] { return globals.color(PaletteColor::text); });
  label.x.set_binding([at = cell(StatusChipCell::label)] { return at().position; });
  label.width.set_binding([at = cell(StatusChipCell::label)] { return at().size; });

  detail.vertical_alignment.set(ui::TextVerticalAlignment::center);
  detail.overflow.set(ui::TextOverflow::elide);
  detail.text.set_binding([window, &content] {
    return window.read([&content](InnerLauncherWindow& root) { return content.detail(root); });
  });
  detail.color.set_binding([globals] { return globals.color(PaletteColor::text_faint); });
  detail.x.set_binding([at = cell(StatusChipCell::detail)] { return at().position; });
  detail.width.set_binding([at = cell(StatusChipCell::detail)] { return at().size; });

  // Only x is bound here: the button's width, kStopCell, is given in the content table.
  stop.holder.x.set_binding([at = cell(StatusChipCell::stop)] { return at().position; });
  stop.clicked.set_handler([window, &content] { window.run(content.raise_stop); });
}

// The order must be that of StatusChipCell, whose values index the solved cells. In a chip 400
// wide with a label of 100, the paddings, three gaps, icon, label and Stop use 18 + 30 + 15 + 100
// + 52 = 215, so the detail gets 185.
std::array<ui::LayoutInfo, 4> StatusChip::cell_widths() const {
  const GlobalsAccess globals = GlobalsAccess::through(root());
  // The label is a plain one-line text: its minimum is its whole width, so
  // it never shrinks. The elided detail gives way instead, down to "…", and
  // takes whatever width is spare.
  ui::LayoutInfo detail_width = globals.text_layout(detail, ui::Orientation::horizontal);
  detail_width.stretch = 1;
  return {fixed_cell(kIconCell), globals.text_layout(label, ui::Orientation::horizontal),
          detail_width, stop.width_info()};
}

// Same order as cell_widths. The icon's cell is left unconstrained, so the texts decide the
// height.
std::array<ui::LayoutInfo, 4> StatusChip::cell_heights() const {
  const GlobalsAccess globals = GlobalsAccess::through(root());
  // None of the texts wraps, so each is one line high at any width.
  return {kUnconstrainedCell, globals.text_layout(label, ui::Orientation::vertical),
          globals.text_layout(detail, ui::Orientation::vertical),
          globals.text_layout(stop.caption, ui::Orientation::vertical).normalized()};
}

// Copies the solved vector into the fixed array. take() bounds the copy by the array's size, and a
// cell with no solved entry would keep its default geometry.
StatusChipCells StatusChip::solve_cells() const {
  const std::vector<ui::CellGeometry> solved =
      ui::solve_box_layout(kStatusChipRow, cell_widths(), background.width.get());
  StatusChipCells cells{};
  std::ranges::copy(solved | std::views::take(cells.size()), cells.begin());
  return cells;
}

// The width the chip asks for is worked out from the cells alone, not from background.width, which
// solve_cells takes as its input.
ui::LayoutInfo StatusChip::width_info() const {
  return ui::box_layout_info(kStatusChipRow, cell_widths(), ui::Orientation::horizontal);
}

ui::LayoutInfo StatusChip::vertical_layout_info(ui::Length /*width*/) {
  return ui::box_layout_info(kStatusChipRow, cell_heights(), ui::Orientation::vertical);
}

// Items are told apart by address. The Stop face answers with the button's own state, and every
// other item with the default of Component.
ui::AccessibleState StatusChip::accessible_state(std::size_t index) {
  if (&item(index) != &stop.face)
    return Component::accessible_state(index);
  return stop.accessible_state();
}

// Raises clicked directly, which runs the handler set in the constructor. The result tells the
// caller whether the item had an action to run, which holds for the Stop face alone.
bool StatusChip::accessible_default_action(std::size_t index) {
  if (&item(index) != &stop.face)
    return false;
  stop.clicked.call();
  return true;
}

// The constructor adds nothing but the choice of table; what the chip shows and stops comes from
// that table's callbacks.
InnerComponent_rectangle_107::InnerComponent_rectangle_107(RootLink root)
    : StatusChip(std::move(root), kAudioChip) {}

InnerComponent_rectangle_121::InnerComponent_rectangle_121(RootLink root)
    : StatusChip(std::move(root), kScreenContextChip) {}

}  // namespace qv_background::generated_LauncherWindow
