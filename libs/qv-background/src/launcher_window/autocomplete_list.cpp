// The autocomplete list under the prompt and its rows.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cell_placement.hpp"
#include "qv_background/launcher_window/globals_access.hpp"
#include "qv_background/launcher_window/prompt_components.hpp"
#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;
using ui::slot_node;

namespace {

constexpr ui::Length kRowHeight = 32;
constexpr ui::Length kRowRadius = 8;
constexpr ui::Length kIconCell = 14;
// Centres the icon in the row: 9 above, 14 of icon and 9 below make 32.
constexpr ui::Length kIconTop = 9;

// The rows stacked from the list's top with 8 below the last, 8 in from
// either side of the card.
constexpr ui::BoxLayout kList{
    .direction = ui::Orientation::vertical, .padding_along = {0, 8}, .padding_across = {8, 8}};
// Icon, label, detail and kind name, 12 in from either end.
constexpr ui::BoxLayout kRow{
    .direction = ui::Orientation::horizontal, .spacing = 10, .padding_along = {12, 12}};

// Indexes into the solved cells. The order has to match the widths listed in solve_cells(), or a
// text would take another one's place.
enum RowCell : std::size_t { kIcon, kLabel, kDetail, kKindName };

}  // namespace

// Wires up one row. What it shows is read through row_ inside bindings rather than copied here, so
// the row keeps no second copy of the data.
InnerComponent_rectangle_91::InnerComponent_rectangle_91(RootLink root,
                                                         ui::RowLink<AutocompleteRow> row)
    : LauncherSubTree(std::move(root)), row_(std::move(row)) {
  const GlobalsAccess globals = GlobalsAccess::through(this->root());
  // Icon and texts take their horizontal places from this one solution, so they cannot disagree
  // about where a cell ends.
  cells_.set_binding([this] { return solve_cells(); });

  background.height.set(kRowHeight);
  background.border_radius.set(kRowRadius);
  // The highlight the app shell sends wins over the pointer's.
  background.background.set_binding([this, globals] {
    if (row_.data().highlighted)
      return globals.color(PaletteColor::fill_subtle);
    if (touch.hovered.get())
      return globals.color(PaletteColor::fill_faint);
    return ui::kTransparent;
  });

  fill(touch, background);
  // An entry of a list, not a link: the arrow stays.
  touch.mouse_cursor.set(ui::MouseCursor::default_cursor);
  touch.clicked.set_handler([this] {
    this->root().run([this](InnerLauncherWindow& window) {
      // accept_autocomplete() is not told which row was clicked, so the selection has to be made
      // first. The index is read at the time of the click, not when the row was built.
      window.autocomplete_select.call(static_cast<std::int32_t>(row_.index()));
      window.accept_autocomplete();
    });
  });

  icon_holder.x.set_binding([this] { return cells_.get()[kIcon].position; });
  icon_holder.y.set(0);
  icon_holder.width.set(kIconCell);
  icon_holder.height.set(kRowHeight);
  icon.kind.set_binding([this] { return row_.data().kind; });
  icon.color.set_binding([this, globals] {
    return globals.color(row_.data().highlighted ? PaletteColor::accent : PaletteColor::text_faint);
  });
  icon.path_item.x.set(0);
  icon.path_item.y.set(kIconTop);
  icon.path_item.width.set(kIconCell);
  icon.path_item.height.set(kIconCell);

  // Ties a text item to its cell, the row field it shows and its look, so that the three texts
  // share one set-up loop.
  struct TextCell {
    ui::TextItemBase& text;
    RowCell cell;
    std::string AutocompleteRow::*field;
    ui::Length font_size;
    PaletteColor color;
  };
  for (const TextCell& shown : {
           TextCell{title, kLabel, &AutocompleteRow::label, 13, PaletteColor::text},
           TextCell{detail, kDetail, &AutocompleteRow::detail, 12, PaletteColor::text_faint},
           TextCell{kind_label, kKindName, &AutocompleteRow::kind_label, 11,
                    PaletteColor::text_faint},
       }) {
    // The bindings outlive this loop and its table, so they capture the field, cell and colour by
    // value; a reference to `shown` would dangle.
    shown.text.text.set_binding([this, field = shown.field] { return row_.data().*field; });
    shown.text.font_size.set(shown.font_size);
    shown.text.color.set_binding([globals, color = shown.color] { return globals.color(color); });
    shown.text.vertical_alignment.set(ui::TextVerticalAlignment::center);
    shown.text.x.set_binding([this, cell = shown.cell] { return cells_.get()[cell].position; });
    shown.text.width.set_binding([this, cell = shown.cell] { return cells_.get()[cell].size; });
    shown.text.y.set(0);
    shown.text.height.set(kRowHeight);
  }
  // The label and the detail give way with an ellipsis; the kind's name,
  // a plain text, stays whole.
  title.overflow.set(ui::TextOverflow::elide);
  detail.overflow.set(ui::TextOverflow::elide);
}

// Divides the row's width among the four cells. In a row 400 wide, 24 goes to the ends, 30 to the
// three gaps and 14 to the icon, which leaves 332 for the texts; with a label of 100 and a kind
// name of 40, the detail has 192.
InnerComponent_rectangle_91::Cells InnerComponent_rectangle_91::solve_cells() const {
  const GlobalsAccess globals = GlobalsAccess::through(root());
  ui::LayoutInfo detail_width = globals.text_layout(detail, ui::Orientation::horizontal);
  // Lets the detail take up the spare width, which pushes the kind's name towards the right end.
  detail_width.stretch = 1;
  const std::array widths{fixed_cell(kIconCell),
                          globals.text_layout(title, ui::Orientation::horizontal), detail_width,
                          globals.text_layout(kind_label, ui::Orientation::horizontal)};
  // The width comes from the list, which binds it when it makes the row.
  const std::vector<ui::CellGeometry> solved =
      ui::solve_box_layout(kRow, widths, background.width.get());
  Cells cells{};
  // One geometry comes back for each width passed in, and the copy does not check the size, so
  // Cells needs room for every entry of `widths`.
  std::ranges::copy(solved, cells.begin());
  return cells;
}

const ui::ComponentShape& InnerComponent_rectangle_91::shape() const {
  using T = InnerComponent_rectangle_91;
  // Built on the first call and shared by all rows, which works because it is made of member
  // pointers and holds nothing of a single row.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(accessible_node<&T::background>({
          node<&T::touch>(),
          node<&T::icon_holder>({node<&T::icon, &KindIcon::path_item>()}),
          accessible_node<&T::title>(),
          accessible_node<&T::detail>(),
          accessible_node<&T::kind_label>(),
      }));
  return kShape;
}

ui::AccessibleState InnerComponent_rectangle_91::accessible_state(std::size_t index) {
  // The background stands for the row as a whole; other items keep the base class's answer.
  if (&item(index) != &background)
    return Component::accessible_state(index);
  const AutocompleteRow data = row_.data();
  // A label "notes" with the kind name "File" is announced as "notes, File". The detail is left
  // out here but has an accessible node of its own.
  return {.role = ui::AccessibleRole::list_item, .label = data.label + ", " + data.kind_label};
}

// Hands the repeater two functions: one reads the current rows from the window, the other makes
// the component for a row.
InnerComponent_empty_90::InnerComponent_empty_90(RootLink root)
    : LauncherSubTree(std::move(root)),
      rows_(
          [this] {
            return this->root().read(
                [](InnerLauncherWindow& window) { return window.autocomplete_rows.get(); });
          },
          [this](ui::RowLink<AutocompleteRow> row) {
            auto made = std::make_shared<InnerComponent_rectangle_91>(this->root(), row);
            ui::Item& body = made->background;
            // The position and width bindings capture the list component, not the row, so that
            // each row follows the list's width. The 8 on either side leaves a row at most 384 of
            // a list 400 wide.
            body.x.set_binding([this] {
              return ui::place_across(kList, ui::LayoutInfo{}, list.width.get()).position;
            });
            body.width.set_binding([this] {
              return ui::place_across(kList, ui::LayoutInfo{}, list.width.get()).size;
            });
            // Every row is 32 high and the list has no gaps: row i at 32 × i.
            body.y.set_binding(
                [row] { return kList.padding_along.begin + kRowHeight * row.index(); });
            return made;
          }) {
  // Counts the same model the repeater reads, so height and rows agree: five rows give 5 × 32 + 8
  // = 168.
  list.height.set_binding([this] {
    const std::size_t rows = this->root().read(
        [](InnerLauncherWindow& window) { return row_count(window.autocomplete_rows.get()); });
    const std::vector<ui::LayoutInfo> heights(rows, ui::LayoutInfo::fixed(kRowHeight));
    return ui::box_layout_info(kList, heights, ui::Orientation::vertical).preferred;
  });
}

const ui::ComponentShape& InnerComponent_empty_90::shape() const {
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(node<&InnerComponent_empty_90::list>({slot_node(0)}));
  return kShape;
}

ui::Slot* InnerComponent_empty_90::slot(std::size_t index) {
  // Index 0 is the slot_node(0) placed in the shape; no other slot exists.
  return index == 0 ? &rows_ : nullptr;
}

}  // namespace qv_background::generated_LauncherWindow
