// The strip of mention chips under the prompt and its chips.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cell_placement.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/prompt_components.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

namespace {

// Icon and remove button are centred in this height by their tops: 6.5 + 13 + 6.5 = 26 and 4 + 18
// + 4 = 26.
constexpr ui::Length kChipHeight = 26;
constexpr ui::Length kChipRadius = 7;
constexpr ui::Length kIconCell = 13;
constexpr ui::Length kIconTop = 6.5F;
constexpr ui::Length kRemoveCell = 18;
constexpr ui::Length kRemoveSize = 18;
constexpr ui::Length kRemoveTop = 4;
constexpr ui::Length kRemoveRadius = 5;
constexpr ui::Length kCrossSize = 11;
// Centres the cross in its button: 3.5 + 11 + 3.5 = 18.
constexpr ui::Length kCrossInset = 3.5F;

// Icon, label, remove button: 9 before, 4 after, 6 between.
constexpr ui::BoxLayout kChip{
    .direction = ui::Orientation::horizontal, .spacing = 6, .padding_along = {9, 4}};
// The chips packed from 18 in, with 12 below them.
constexpr ui::BoxLayout kStrip{.direction = ui::Orientation::horizontal,
                               .spacing = 6,
                               .padding_along = {18, 18},
                               .padding_across = {0, 12}};

// Positions in cells_, so the order must match what cell_widths() returns. The enum is unscoped to
// let the names serve as indices directly.
enum ChipCell : std::size_t { kIcon, kLabel, kRemove };

// Takes what the chips leave and asks for nothing.
constexpr ui::LayoutInfo kFiller{.stretch = 1};

}  // namespace

// Wires one chip to its row. Icon, label and remove button take their x from cells_, the heights
// and tops are fixed, and the chip's own x and width are left to the strip. Kind and label are
// read from the row inside bindings, so a change of the row shows without a new chip.
InnerComponent_mentionchipitem_102::InnerComponent_mentionchipitem_102(RootLink root,
                                                                       ui::RowLink<MentionChip> row)
    : LauncherSubTree(std::move(root)), row_(std::move(row)) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  // A label 50 wide makes a chip of 9 + 13 + 6 + 50 + 6 + 18 + 4 = 106, with the icon at 9, the
  // label at 28 and the remove button at 84.
  cells_.set_binding([this] {
    const std::vector<ui::CellGeometry> solved =
        ui::solve_box_layout(kChip, cell_widths(), background.width.get());
    Cells cells{};
    // The copy does not check bounds: cell_widths() must not yield more cells than Cells can hold.
    // Entries are zero before it.
    std::ranges::copy(solved, cells.begin());
    return cells;
  });

  background.y.set(0);
  background.height.set(kChipHeight);
  background.border_radius.set(kChipRadius);
  background.background.set_binding([globals] { return globals.color(PaletteColor::accent_soft); });

  icon_holder.x.set_binding([this] { return cells_.get()[kIcon].position; });
  icon_holder.y.set(0);
  icon_holder.width.set(kIconCell);
  icon_holder.height.set(kChipHeight);
  // The kind picks the icon, so it follows the row like the label does.
  icon.kind.set_binding([this] { return row_.data().kind; });
  icon.color.set_binding([globals] { return globals.color(PaletteColor::accent); });
  // Relative to icon_holder, which already carries the cell's x.
  icon.path_item.x.set(0);
  icon.path_item.y.set(kIconTop);
  icon.path_item.width.set(kIconCell);
  icon.path_item.height.set(kIconCell);

  // A new label changes the measured width, and through width_info() also the strip's cells and
  // the chips that follow.
  label.text.set_binding([this] { return row_.data().label; });
  label.font_size.set(12.5F);
  label.color.set_binding([globals] { return globals.color(PaletteColor::text); });
  label.vertical_alignment.set(ui::TextVerticalAlignment::center);
  label.horizontal_alignment.set(ui::TextHorizontalAlignment::left);
  label.x.set_binding([this] { return cells_.get()[kLabel].position; });
  label.width.set_binding([this] { return cells_.get()[kLabel].size; });
  label.y.set(0);
  label.height.set(kChipHeight);

  remove_holder.x.set_binding([this] { return cells_.get()[kRemove].position; });
  remove_holder.y.set(0);
  remove_holder.width.set(kRemoveCell);
  remove_holder.height.set(kChipHeight);
  // Relative to remove_holder, which spans the full chip height; the face is the smaller square
  // within it.
  remove_face.x.set(0);
  remove_face.y.set(kRemoveTop);
  remove_face.width.set(kRemoveSize);
  remove_face.height.set(kRemoveSize);
  remove_face.border_radius.set(kRemoveRadius);
  // Filled only while the pointer is over it; otherwise the chip's own colour shows through.
  remove_face.background.set_binding([this, globals] {
    return remove_touch.hovered.get() ? globals.color(PaletteColor::fill_faint) : ui::kTransparent;
  });
  fill(remove_touch, remove_face);
  remove_touch.mouse_cursor.set(ui::MouseCursor::pointer);
  // The chip does not know its index or touch the model. It only raises the request, and the strip
  // turns it into a removal.
  remove_touch.clicked.set_handler([this] { remove_requested.call(); });
  // Reached by the pointer and by assistive technology only: never a Tab
  // stop, and a click leaves the focus in the prompt.
  fill(remove_focus, remove_face);
  remove_focus.enabled.set(false);
  remove_focus.focus_on_click.set(false);
  remove_focus.focus_on_tab_navigation.set(false);
  // The button never has the focus, so its ring never shows.
  remove_ring_clip.width.set(0);
  remove_ring_clip.height.set(0);
  remove_ring_clip.clip.set(true);
  fill(remove_ring, remove_face);
  remove_ring.border_width.set(1.5F);
  remove_ring.border_radius.set(kRemoveRadius);
  remove_ring.background.set(ui::kTransparent);
  remove_icon.path.set(std::string(icons::kClose));
  remove_icon.color.set_binding([globals] { return globals.color(PaletteColor::text_faint); });
  remove_icon.path_item.x.set(kCrossInset);
  remove_icon.path_item.y.set(kCrossInset);
  remove_icon.path_item.width.set(kCrossSize);
  remove_icon.path_item.height.set(kCrossSize);
}

std::array<ui::LayoutInfo, 3> InnerComponent_mentionchipitem_102::cell_widths() const {
  // A plain text never shrinks below its natural width: the label is
  // never elided.
  return {fixed_cell(kIconCell),
          GlobalsAccess::through(root()).text_layout(label, ui::Orientation::horizontal),
          fixed_cell(kRemoveCell)};
}

// Built from the cells alone and never from background.width, which the strip derives from this
// result; reading it here would close a circle.
ui::LayoutInfo InnerComponent_mentionchipitem_102::width_info() const {
  return ui::box_layout_info(kChip, cell_widths(), ui::Orientation::horizontal);
}

const ui::ComponentShape& InnerComponent_mentionchipitem_102::shape() const {
  using T = InnerComponent_mentionchipitem_102;
  // The remove button's touch area, focus, ring and cross are children of its face, so their
  // positions count from the face's corner. One shape serves every chip, as it names members and
  // not objects.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(accessible_node<&T::background>({
          node<&T::icon_holder>({node<&T::icon, &KindIcon::path_item>()}),
          accessible_node<&T::label>(),
          node<&T::remove_holder>({
              accessible_node<&T::remove_face>({
                  node<&T::remove_touch>(),
                  node<&T::remove_focus>(),
                  node<&T::remove_ring_clip>({node<&T::remove_ring>()}),
                  node<&T::remove_icon, &Icon::path_item>(),
              }),
          }),
      }));
  return kShape;
}

ui::AccessibleState InnerComponent_mentionchipitem_102::accessible_state(std::size_t index) {
  // Compared by address rather than by number, so the order of items in shape() can change without
  // touching this method.
  const ui::Item& described = item(index);
  // The chip as a whole reads as its label, and the remove button inside it as a button of its
  // own.
  if (&described == &background)
    return {.role = ui::AccessibleRole::text, .label = row_.data().label};
  if (&described == &remove_face)
    return {.role = ui::AccessibleRole::button,
            .label = "Remove " + row_.data().label,
            .enabled = ui::accessible_flag(true),
            .has_default_action = true};
  return Component::accessible_state(index);
}

// Raises the same request as a click, so assistive technology removes the mention by the same
// path.
bool InnerComponent_mentionchipitem_102::accessible_default_action(std::size_t index) {
  if (&item(index) != &remove_face)
    return false;
  remove_requested.call();
  return true;
}

// Keeps one chip per row of mention_chips and places them all from one solved strip. Each chip is
// asked for its width, cells_ shares out the strip, and the chip's x and width read their cell
// back by the row's current index.
InnerComponent_empty_101::InnerComponent_empty_101(RootLink root)
    : LauncherSubTree(std::move(root)),
      chips_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.mention_chips.get(); });
          },
          [this](ui::RowLink<MentionChip> row) {
            auto chip = std::make_shared<InnerComponent_mentionchipitem_102>(this->root(), row);
            // Reading the index inside the binding lets the chip move when a row before it comes
            // or goes.
            chip->background.x.set_binding([this, row] { return cell_of(row.index()).position; });
            chip->background.width.set_binding([this, row] { return cell_of(row.index()).size; });
            // The index is read when the chip is pressed: a chip whose row
            // moved up removes the mention it shows now.
            chip->remove_requested.set_handler([window = this->root(), row] {
              window.run([&row](InnerLauncherWindow& root) {
                root.remove_mention(static_cast<std::int32_t>(row.index()));
              });
            });
            return chip;
          }) {
  cells_.set_binding([this] { return solve_cells(); });
  // Solved across the strip, so the tallest cell counts and the paddings are added: 26 + 0 + 12 =
  // 38. The number of chips does not enter, so an empty strip is 38 high too.
  strip.height.set_binding([this] {
    const std::array heights{ui::LayoutInfo::fixed(kChipHeight), ui::LayoutInfo{}};
    return ui::box_layout_info(kStrip, heights, ui::Orientation::vertical).preferred;
  });
  filler.x.set_binding([this] { return cells_.get().back().position; });
  filler.y.set(0);
  filler.width.set_binding([this] { return cells_.get().back().size; });
  // Takes the paddings off again: 38 - 0 - 12 = 26, the height of a chip.
  filler.height.set_binding([this] {
    return strip.height.get() - kStrip.padding_across.begin - kStrip.padding_across.end;
  });
}

// With two chips there are three cells: chip 1 passes as 2 < 3, and chip 2 gets an empty geometry
// rather than the filler's place.
ui::CellGeometry InnerComponent_empty_101::cell_of(std::size_t chip) const {
  const std::vector<ui::CellGeometry>& cells = cells_.get();
  // The filler is last: a chip's index is always below it, unless the chip
  // is on its way out.
  return chip + 1 < cells.size() ? cells[chip] : ui::CellGeometry{};
}

// Must keep one cell per chip in row order with the filler after them, as cell_of() and the
// filler's bindings count on it. In a strip 400 wide, chips of 106 and 80 start at 18 and 130, and
// the filler takes 166 from 216.
std::vector<ui::CellGeometry> InnerComponent_empty_101::solve_cells() {
  std::vector<ui::LayoutInfo> widths;
  for (const auto& chip : chips_.instances()) {
    ui::LayoutInfo width = chip->width_info().normalized();
    // Set after normalized(), which may itself give a cell stretch. The spare width then goes to
    // the filler and the chips keep their own widths.
    width.stretch = 0;
    widths.push_back(width);
  }
  widths.push_back(kFiller);
  return ui::solve_box_layout(kStrip, widths, strip.width.get());
}

const ui::ComponentShape& InnerComponent_empty_101::shape() const {
  using T = InnerComponent_empty_101;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::strip>({slot_node(0), node<&T::filler>()}));
  return kShape;
}

// The chips are the single slot, matching slot_node(0) in shape().
ui::Slot* InnerComponent_empty_101::slot(std::size_t index) {
  return index == 0 ? &chips_ : nullptr;
}

}  // namespace qv_background::generated_LauncherWindow
