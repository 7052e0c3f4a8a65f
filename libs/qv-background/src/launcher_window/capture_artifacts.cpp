// The strip of retained capture artifacts: one chip per row, packed from the
// left at their own widths, each with a delete button while deletable.

#include <string>
#include <vector>

#include "qv_background/launcher_window/capture_components.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/icons.hpp"
#include "qv_background/launcher_window/root_component.hpp"
#include "qv_background/launcher_window/small_button_look.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

namespace {

// No padding at the ends, so the first chip starts at 0 and neighbours sit 6 apart.
constexpr ui::BoxLayout kStrip{.direction = ui::Orientation::horizontal, .spacing = 6};
// The delete button sits close to the chip's right edge.
constexpr ui::Length kChipPadding = 9;
// Stands in for the right-hand 9 when the chip ends in a delete button.
constexpr ui::Length kChipPaddingBesideButton = 4;
constexpr ui::Length kChipSpacing = 6;
constexpr ui::Length kChipRadius = 7;
constexpr ui::Length kDeleteCell = 18;
// The glyph is centred in the button: 3.5 + 11 + 3.5 = 18.
constexpr SmallButtonLook kDeleteLook{.size = 18,
                                      .top = 4,
                                      .glyph_size = 11,
                                      .glyph_inset = 3.5F,
                                      .glyph_color = PaletteColor::text_faint};
constexpr ui::Length kDeleteRadius = 5;

// U+00B7 with a space either side; shown even when a side is empty.
constexpr std::string_view kSeparator = " \u00B7 ";

// Only the right padding depends on the button. A text 100 wide gives a chip of 9 + 100 + 9 = 118
// without it, and 9 + 100 + 6 + 18 + 4 = 137 with it. Callers must pass the same answer that
// cell_widths() used, or padding and cells disagree.
ui::BoxLayout chip_row(bool with_button) {
  return {.direction = ui::Orientation::horizontal,
          .spacing = kChipSpacing,
          .padding_along = {kChipPadding, with_button ? kChipPaddingBesideButton : kChipPadding}};
}

}  // namespace

// Sets everything about the holder but its x, which the chip binds because the chip solves the
// cells. The row link tells which artifact a press deletes and what the accessible label says.
InnerComponent_rectangle_139::InnerComponent_rectangle_139(RootLink root, ArtifactRowLink row)
    : SmallIconButtonTree(std::move(root), icons::kClose, kDeleteRadius), row_(std::move(row)) {
  holder.y.set(0);
  holder.width.set(kDeleteCell);
  holder.height.set(kArtifactStripHeight);
  wire_small_button(*this, kDeleteLook);
  touch.clicked.set_handler([this] { delete_artifact(); });
}

// Shared by the click handler and the accessible default action, so both delete in the same way. A
// button whose row has left the model does nothing.
void InnerComponent_rectangle_139::delete_artifact() const {
  if (!row_.attached())
    return;
  // The id is copied out of the row before the callback runs, so it stays valid even if the
  // callback changes the rows.
  const std::string id = row_.data().id;
  root().run([&id](InnerLauncherWindow& window) { window.desktop_delete_artifact.call(id); });
}

// Describes the face alone as the button; the other items get the base answer. The label is built
// from the row at each call, so it follows a renamed artifact.
ui::AccessibleState InnerComponent_rectangle_139::accessible_state(std::size_t index) {
  if (&item(index) != &face)
    return Component::accessible_state(index);
  return {.role = ui::AccessibleRole::button,
          .label = "Delete " + row_.data().label,
          .enabled = ui::accessible_flag(true),
          .has_default_action = true};
}

// Returns false for an item other than the face, which tells the caller that nothing was done
// there.
bool InnerComponent_rectangle_139::accessible_default_action(std::size_t index) {
  if (&item(index) != &face)
    return false;
  delete_artifact();
  return true;
}

// Ties the chip's items to one solved row of cells: cell 0 is the text and cell 1, when there is
// one, the delete button. The button is made by the second function while deletable() holds. The
// chip's own x and width are left to the strip, which knows the neighbours.
InnerComponent_rectangle_136::InnerComponent_rectangle_136(RootLink root, ArtifactRowLink row)
    : LauncherSubTree(std::move(root)),
      row_(std::move(row)),
      delete_button_([this] { return deletable(); },
                     [this] {
                       auto button =
                           std::make_shared<InnerComponent_rectangle_139>(this->root(), row_);
                       button->holder.x.set_binding([this] {
                         const std::vector<ui::CellGeometry>& cells = cells_.get();
                         // While the row is no longer deletable there is just the text's cell, yet
                         // this binding can still run for a button about to go. The size check
                         // keeps it from reading past the end.
                         return cells.size() > 1 ? cells[1].position : 0;
                       });
                       return button;
                     }) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  cells_.set_binding([this] { return solve_cells(); });
  background.y.set(0);
  background.height.set(kArtifactStripHeight);
  background.border_radius.set(kChipRadius);
  background.background.set_binding([globals] { return globals.color(PaletteColor::fill_subtle); });
  text.font_size.set(12);
  text.height.set(kArtifactStripHeight);
  text.y.set(0);
  text.vertical_alignment.set(ui::TextVerticalAlignment::center);
  text.color.set_binding([globals] { return globals.color(PaletteColor::text_muted); });
  // A label "Shot" with policy "local" reads "Shot · local". The chip's width is measured from
  // this same item, so a new label or policy also moves the chips after it.
  text.text.set_binding([this] {
    const DesktopCaptureArtifactRow data = row_.data();
    return data.label + std::string(kSeparator) + data.policy;
  });
  // cell_widths() puts the text first in either case, so front() is its cell.
  text.x.set_binding([this] { return cells_.get().front().position; });
  text.width.set_binding([this] { return cells_.get().front().size; });
}

std::vector<ui::LayoutInfo> InnerComponent_rectangle_136::cell_widths() const {
  // The text is never elided: the chip is as wide as the whole of it.
  ui::LayoutInfo text_width =
      GlobalsAccess::through(root()).text_layout(text, ui::Orientation::horizontal);
  text_width.min = text_width.preferred;
  text_width.stretch = 0;
  std::vector<ui::LayoutInfo> widths{text_width};
  // Must be asked under the same condition as the button's slot and chip_row(), so that cells,
  // padding and button agree.
  if (deletable())
    widths.push_back(ui::LayoutInfo::fixed(kDeleteCell));
  return widths;
}

// Divides the width the strip has given the chip. That width comes from width_info(), which never
// reads background.width, so the bindings do not run in a circle.
std::vector<ui::CellGeometry> InnerComponent_rectangle_136::solve_cells() const {
  return ui::solve_box_layout(chip_row(deletable()), cell_widths(), background.width.get());
}

// The width the chip asks of the strip: its cells, gaps and padding, whatever width it has at the
// moment.
ui::LayoutInfo InnerComponent_rectangle_136::width_info() const {
  ui::LayoutInfo width =
      ui::box_layout_info(chip_row(deletable()), cell_widths(), ui::Orientation::horizontal);
  // The strip packs chips at their own widths and never stretches one.
  width.stretch = 0;
  return width;
}

const ui::ComponentShape& InnerComponent_rectangle_136::shape() const {
  using T = InnerComponent_rectangle_136;
  // Built once and shared by all chips, as it holds member pointers and no item. slot_node(0)
  // stands for whatever slot(0) returns, here the delete button.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::background>({accessible_node<&T::text>(), slot_node(0)}));
  return kShape;
}

ui::Slot* InnerComponent_rectangle_136::slot(std::size_t index) {
  return index == 0 ? &delete_button_ : nullptr;
}

// Keeps one chip per row of desktop_capture_artifacts: the first function fetches the model, the
// second makes a chip for a row. Chips take their place from cells_, which in turn asks each chip
// for its width.
InnerComponent_empty_135::InnerComponent_empty_135(RootLink root)
    : LauncherSubTree(std::move(root)),
      chips_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.desktop_capture_artifacts.get(); });
          },
          [this](ArtifactRowLink row) {
            auto chip =
                std::make_shared<InnerComponent_rectangle_136>(this->root(), std::move(row));
            // The row's index, read when the layout runs, follows rows added
            // or removed before it. The filler is last: a chip's index is
            // below it unless the chip is on its way out.
            const auto cell = [this, &shown = chip->row()] {
              const std::vector<ui::CellGeometry>& cells = cells_.get();
              const std::size_t at = shown.index();
              // With two chips and the filler there are three cells: index 1 gives cells[1], while
              // index 2 would be the filler and gives an empty geometry instead.
              return at + 1 < cells.size() ? cells[at] : ui::CellGeometry{};
            };
            chip->background.x.set_binding([cell] { return cell().position; });
            chip->background.width.set_binding([cell] { return cell().size; });
            return chip;
          }) {
  strip.height.set(kArtifactStripHeight);
  cells_.set_binding([this] { return solve_cells(); });
  filler.y.set(0);
  filler.height.set(kArtifactStripHeight);
  filler.x.set_binding([this] { return cells_.get().back().position; });
  filler.width.set_binding([this] { return cells_.get().back().size; });
}

// The filler is added even with no chips, so back() has a cell to return. In a strip 300 wide,
// chips of 118 and 137 start at 0 and 124, and the filler takes the 33 left from 267.
std::vector<ui::CellGeometry> InnerComponent_empty_135::solve_cells() {
  std::vector<ui::LayoutInfo> widths;
  for (const auto& chip : chips_.instances())
    widths.push_back(chip->width_info().normalized());
  widths.push_back({.preferred = 0, .stretch = 1});
  return ui::solve_box_layout(kStrip, widths, strip.width.get());
}

const ui::ComponentShape& InnerComponent_empty_135::shape() const {
  using T = InnerComponent_empty_135;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&T::strip>({slot_node(0), node<&T::filler>()}));
  return kShape;
}

ui::Slot* InnerComponent_empty_135::slot(std::size_t index) {
  return index == 0 ? &chips_ : nullptr;
}

}  // namespace qv_background::generated_LauncherWindow
