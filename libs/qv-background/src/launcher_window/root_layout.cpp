// The window's size, the card's motion, the card column and where the rows,
// the panel area and the focus sink go.

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>

#include "qv_background/launcher_window/root_component.hpp"
#include "root_geometry.hpp"

namespace qv_background::generated_LauncherWindow {

using namespace root_geometry;

namespace {

// One column, no padding or spacing: the window grows with its rows.
constexpr ui::BoxLayout kCardColumn{.direction = ui::Orientation::vertical};
// What the panel list adds to its cells: 7 above, 6 below.
constexpr ui::Length kPanelPadding = 13;

// The height constraints of a slot's instance, or an empty cell without one.
template <class OptionalTree>
ui::LayoutInfo slot_height(OptionalTree& slot, ui::Length width) {
  // A row without an instance still yields an entry, of height 0. Leaving it out would shift the
  // later cells and break the ColumnCell indices.
  if (const auto instance = slot.instance_if_present())
    return instance->vertical_layout_info(width);
  return ui::LayoutInfo::fixed(0);
}

// Places an item at its parent's origin with a bound size, so it keeps following the card while
// the card's motion runs.
void fill(ui::Item& item, const std::function<ui::Length()>& width,
          const std::function<ui::Length()>& height) {
  item.x.set(0);
  item.y.set(0);
  item.width.set_binding(width);
  item.height.set_binding(height);
}

}  // namespace

// card_motion_ has to be filled before anything else here, because the bindings below dereference
// it. They reach it through this, not through the local reference, which ends with the function.
void InnerLauncherWindow::bind_layout() {
  SharedGlobals* const shared = globals_.get();
  card_motion_.emplace(shared->animations(), kEaseOut);
  CardMotion& motion = *card_motion_;
  for (ui::Animated<float>* value :
       {&motion.x, &motion.y, &motion.width, &motion.height, &motion.opacity})
    value->duration.set_binding([this] { return launcher_animation_ms.get(); });
  // Size and position use the same scale, so the card shrinks about the window's centre. At a
  // scale of 0.5 the width goes to 320 and x to (1 - 0.5) * 640 / 2 = 160, which leaves 160 on
  // either side.
  motion.width.target.set_binding([this] { return kWindowWidth * launcher_scale.get(); });
  motion.height.target.set_binding([this] { return window.height.get() * launcher_scale.get(); });
  motion.x.target.set_binding([this] { return (1 - launcher_scale.get()) * kWindowWidth / 2; });
  motion.y.target.set_binding(
      [this] { return (1 - launcher_scale.get()) * window.height.get() / 2; });
  motion.opacity.target.set_binding([this] { return launcher_opacity.get(); });

  card_opacity.x.set_binding([this] { return card_x(); });
  card_opacity.y.set_binding([this] { return card_y(); });
  card_opacity.width.set_binding([this] { return card_width(); });
  card_opacity.height.set_binding([this] { return card_height(); });
  card_opacity.opacity.set_binding([this] { return card_motion_->opacity.get(); });
  const auto card_w = [this] { return card_width(); };
  const auto card_h = [this] { return card_height(); };
  for (ui::Item* filling :
       std::initializer_list<ui::Item*>{&card, &card_clip, &card_key_scope, &drag_area})
    fill(*filling, card_w, card_h);

  // The entries must stand in the order of ColumnCell, since the solved cells are looked up by
  // those indices. Both the cells and the window's height are computed from this list. A new row
  // needs an entry here, an enumerator, and a larger array in column_cells_.
  const auto column_infos = [this] {
    const ui::Length width = card_width();
    return std::array{
        ui::LayoutInfo::fixed(clamped_prompt_text(prompt_natural_height()) + kPromptAreaExtra),
        slot_height(autocomplete_list_, width),
        slot_height(mention_strip_, width),
        slot_height(capture_stack_, width),
        slot_height(submission_row_, width),
        ui::LayoutInfo::fixed(kToolbarHeight),
        ui::LayoutInfo::fixed(panel_height.get()),
    };
  };
  // The copy into the array checks no bounds, so the solver must not return more than 7 cells, one
  // for each entry of column_infos.
  column_cells_.set_binding([this, column_infos] {
    const auto cells = ui::solve_box_layout(kCardColumn, column_infos(), card_height());
    std::array<ui::CellGeometry, 7> placed{};
    std::ranges::copy(cells, placed.begin());
    return placed;
  });
  window.width.set(kWindowWidth);
  // Adds up preferred heights instead of reading column_cells_, whose solving already depends on
  // card_height(). With an empty prompt, no optional rows and no panel, the prompt takes 22 + 34 =
  // 56 and the toolbar 54, so the window is 110 + 2 = 112 high.
  window.height.set_binding([column_infos] {
    return ui::box_layout_info(kCardColumn, column_infos(), ui::Orientation::vertical).preferred +
           kWindowBorder;
  });

  toolbar.x.set(0);
  toolbar.y.set_binding([this] { return column_cells_.get()[kToolbarCell].position; });
  toolbar.width.set_binding(card_w);
  toolbar.height.set(kToolbarHeight);
  toolbar_divider.width.set_binding(card_w);
  toolbar_divider.height.set(1);

  // A closed panel has height 0, so its cell adds nothing to the column. An open one with a
  // header, two rows of 40 and no hint comes to 32 + 80 + 13 = 125. The 12 taken off the width
  // must stay twice the side inset that place_in_panel() uses, or the rows would be measured at a
  // width they are not given.
  panel_height.set_binding([this] {
    if (!panel_open.get())
      return ui::Length{0};
    // The column's parts are 6 in from either side of the card.
    const ui::Length width = card_width() - 12;
    ui::Length cells = panel_header_.instance_if_present() ? kPanelHeaderHeight : 0;
    // These heights come from the row instances, while panel_rows_top() positions the rows from
    // panel_row_height() over the model. The two must agree for the rows and the hint to fill the
    // area exactly.
    for (std::size_t i = 0; i < panel_rows_.instance_count(); ++i)
      cells += std::static_pointer_cast<LauncherSubTree>(panel_rows_.instance(i))
                   ->vertical_layout_info(width)
                   .preferred;
    cells += slot_height(panel_hint_, width).preferred;
    return cells + kPanelPadding;
  });
  // The panel area is shown while a panel is open: a clip of no area hides
  // it otherwise.
  panel_clip.width.set(0);
  panel_clip.height.set(0);
  panel_clip.clip.set_binding([this] { return !panel_open.get(); });
  panel_container.x.set(0);
  panel_container.y.set_binding([this] { return column_cells_.get()[kPanelCell].position; });
  panel_container.width.set_binding(card_w);
  panel_container.height.set_binding([this] { return panel_height.get(); });
  panel_divider.width.set_binding(card_w);
  panel_divider.height.set(1);
  fill(panel_key_scope, card_w, [this] { return panel_height.get(); });
  // Ties both taking keys and being a Tab stop to the open panel, so Tab does not stop on a list
  // that is not shown.
  panel_key_scope.enabled.set_binding([this] { return panel_open.get(); });
  panel_key_scope.focus_on_tab_navigation.set_binding([this] { return panel_open.get(); });

  // Outside the card, of no size: it only takes the focus and loses it.
  focus_sink.x.set(kWindowWidth / 2);
  focus_sink.y.set_binding([this] { return window.height.get() / 2; });
}

// Sets position and width but not height, which stays with the placed row. The cell must be a
// ColumnCell value, as the lookup is unchecked.
void InnerLauncherWindow::place_in_column(LauncherSubTree& placed, std::size_t cell) {
  ui::Item& top = placed.root_item();
  top.x.set(0);
  top.y.set_binding([window = link(), cell] {
    return window.read(
        [cell](InnerLauncherWindow& root) { return root.column_cells_.get()[cell].position; });
  });
  top.width.set_binding([window = link()] {
    return window.read([](InnerLauncherWindow& root) { return root.card_width(); });
  });
}

}  // namespace qv_background::generated_LauncherWindow
