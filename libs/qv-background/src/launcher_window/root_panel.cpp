// Where the panel list's header, rows and hint go, and what a row's click
// and stepper do to the window.

#include <string>

#include "qv_background/launcher_window/root_component.hpp"
#include "root_geometry.hpp"

namespace qv_background::generated_LauncherWindow {

namespace {

// The panel list's column: 7 above its first part, each part 6 in from
// either side of the card.
constexpr ui::Length kPanelTopPadding = 7;
constexpr ui::Length kPanelSideInset = 6;

}  // namespace

void InnerLauncherWindow::go_back_in_panel() {
  panel_back.call();
  give_focus(panel_key_scope);
}

void InnerLauncherWindow::place_in_panel(LauncherSubTree& placed, std::function<ui::Length()> top) {
  ui::Item& item = placed.root_item();
  item.x.set(kPanelSideInset);
  item.y.set_binding(std::move(top));
  item.width.set_binding([window = link()] {
    return window.read(
        [](InnerLauncherWindow& root) { return root.card_width() - 2 * kPanelSideInset; });
  });
}

ui::Length InnerLauncherWindow::panel_rows_top(std::size_t index) const {
  ui::Length top =
      kPanelTopPadding + (panel_title.get().empty() ? 0 : root_geometry::kPanelHeaderHeight);
  const PanelRowModel& rows = panel_rows.get();
  for (std::size_t i = 0; i < index && i < row_count(rows); ++i)
    top += panel_row_height(rows->rows()[i]);
  return top;
}

std::shared_ptr<InnerComponent_empty_207> InnerLauncherWindow::make_panel_header() {
  auto header = std::make_shared<InnerComponent_empty_207>(link());
  place_in_panel(*header, [] { return kPanelTopPadding; });
  return header;
}

std::shared_ptr<InnerComponent_panelrowitem_218> InnerLauncherWindow::make_panel_row(
    PanelRowLink row) {
  auto item = std::make_shared<InnerComponent_panelrowitem_218>(link(), std::move(row));
  // The row's key is read when the callback runs, so a model reordered
  // since the row was made still reaches the row that was pressed.
  const PanelRowLink& shown = item->row();
  place_in_panel(*item, [window = link(), shown] {
    return window.read(
        [&shown](InnerLauncherWindow& root) { return root.panel_rows_top(shown.index()); });
  });
  item->activated.set_handler([window = link(), shown] {
    window.run([&shown](InnerLauncherWindow& root) {
      root.panel_activate.call(shown.data().key);
      // The activation may have closed the panel: the prompt takes over.
      if (root.active_panel.get().empty())
        root.give_focus(root.prompt_input);
      else
        root.give_focus(root.panel_key_scope);
    });
  });
  item->adjust.set_handler([window = link(), shown](int delta) {
    window.run([&shown, delta](InnerLauncherWindow& root) {
      root.panel_adjust.call(shown.data().key, delta);
      root.give_focus(root.panel_key_scope);
    });
  });
  return item;
}

std::shared_ptr<InnerComponent_empty_220> InnerLauncherWindow::make_panel_hint() {
  auto hint = std::make_shared<InnerComponent_empty_220>(link());
  place_in_panel(*hint, [window = link()] {
    return window.read([](InnerLauncherWindow& root) {
      return root.panel_rows_top(row_count(root.panel_rows.get()));
    });
  });
  return hint;
}

}  // namespace qv_background::generated_LauncherWindow
