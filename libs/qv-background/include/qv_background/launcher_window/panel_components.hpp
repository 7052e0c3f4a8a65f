#pragma once
// The sub-trees of the side panel: its header with the back button, one
// component per panel row with the row's content and controls, and the hint
// line. A row's parts exist by the row's kind:
//
//   kind        parts
//   divider     the divider line only
//   check/radio mark
//   count       mark; decrease and increase while `checked`
//   stepper     decrease and increase
//   switch      switch
//   navigate    chevron
//   cycle       chevron
//
// and every kind but "divider" has the content (label, detail, value).

#include <array>
#include <functional>
#include <optional>

#include "qv_background/launcher_window/button_trees.hpp"
#include "qv_background/launcher_window/rows.hpp"
#include "qv_platform/ui/animation.hpp"
#include "qv_platform/ui/callback.hpp"
#include "qv_platform/ui/slots.hpp"

namespace qv_background::generated_LauncherWindow {

using PanelRowLink = ui::RowLink<PanelRow>;

// A row's own height: 11 for a divider, 32 for every other kind.
[[nodiscard]] ui::Length panel_row_height(const PanelRow& row);

// The cells of a row's content, left to right; an absent cell takes no
// width and no gap.
enum class PanelRowCell : std::size_t {
  mark,
  label,
  detail,
  decrease,
  value,
  increase,
  switch_,
  chevron,
};
inline constexpr std::size_t kPanelRowCellCount = 8;
using PanelRowCells = std::array<ui::CellGeometry, kPanelRowCellCount>;

// The line a "divider" row shows.
class InnerComponent_rectangle_41 final : public LauncherSubTree {
 public:
  explicit InnerComponent_rectangle_41(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::RectangleItem line;
};

// The check or radio mark of a row.
class InnerComponent_rectangle_45 final : public LauncherSubTree {
 public:
  InnerComponent_rectangle_45(RootLink root, PanelRowLink row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem holder;
  ui::BorderedRectangleItem box;
  ui::ClipItem clip;
  Icon check;

 private:
  PanelRowLink row_;
};

// One button of a row's stepper: 20 × 20, reached by the pointer and by
// assistive technology, never by Tab. Its press adjusts the row by `delta`.
class PanelStepperButton : public SmallIconButtonTree {
 public:
  // Raised by a click or the default action with -1 or +1.
  ui::Callback<void(int)> adjust;

  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;
  bool accessible_default_action(std::size_t index) override;

 protected:
  PanelStepperButton(RootLink root, PanelRowLink row, int delta);

 private:
  PanelRowLink row_;
  int delta_;
};

// The stepper's decrease button.
class InnerComponent_rectangle_50 final : public PanelStepperButton {
 public:
  InnerComponent_rectangle_50(RootLink root, PanelRowLink row);
};

// The stepper's increase button.
class InnerComponent_rectangle_59 final : public PanelStepperButton {
 public:
  InnerComponent_rectangle_59(RootLink root, PanelRowLink row);
};

// The switch of a "switch" row.
class InnerComponent_rectangle_67 final : public LauncherSubTree {
 public:
  InnerComponent_rectangle_67(RootLink root, PanelRowLink row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem holder;
  ui::OpacityItem opacity;
  ui::BorderedRectangleItem track;
  ui::BorderedRectangleItem knob;

 private:
  [[nodiscard]] bool on() const;

  PanelRowLink row_;
  // The knob slides between its two ends; none once the window is gone.
  std::optional<ui::Animated<float>> knob_x_;
};

// The chevron of a "navigate" or "cycle" row.
class InnerComponent_rectangle_72 final : public LauncherSubTree {
 public:
  explicit InnerComponent_rectangle_72(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem holder;
  Icon chevron;
};

// The content of every row but a divider: the mark, label, detail, the
// stepper around the value, the switch and the chevron.
class InnerComponent_empty_44 final : public LauncherSubTree {
 public:
  InnerComponent_empty_44(RootLink root, PanelRowLink row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem holder;
  ui::RichTextItem label;
  ui::RichTextItem detail;
  ui::RichTextItem value;

  // A stepper button was pressed: -1 for decrease, +1 for increase.
  ui::Callback<void(int)> adjust;

  // Where each cell sits along the row.
  [[nodiscard]] const PanelRowCells& cells() const { return cells_.get(); }

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;
  [[nodiscard]] PanelRowCells solve_cells() const;
  // Puts `placed`'s holder into cell `cell`, as tall as the row.
  template <class Tree>
  std::shared_ptr<Tree> placed(std::shared_ptr<Tree> placed, PanelRowCell cell);
  // Places a stepper button and hands its presses on to `adjust`.
  template <class Button>
  std::shared_ptr<Button> stepper(std::shared_ptr<Button> button, PanelRowCell cell);

  PanelRowLink row_;
  ui::Property<PanelRowCells> cells_;
  ui::ConditionalSlot<InnerComponent_rectangle_45> mark_;
  ui::ConditionalSlot<InnerComponent_rectangle_50> decrease_;
  ui::ConditionalSlot<InnerComponent_rectangle_59> increase_;
  ui::ConditionalSlot<InnerComponent_rectangle_67> switch_;
  ui::ConditionalSlot<InnerComponent_rectangle_72> chevron_;
};

// One row of the panel.
class InnerComponent_panelrowitem_218 final : public LauncherSubTree {
 public:
  InnerComponent_panelrowitem_218(RootLink root, PanelRowLink row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  PanelRowItem row_item;

  // A click on an enabled row that is not a divider, or the accessibility
  // default action of one.
  ui::Callback<void()> activated;
  // A stepper button was pressed: -1 for decrease, +1 for increase.
  ui::Callback<void(int)> adjust;

  [[nodiscard]] const PanelRowLink& row() const { return row_; }
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;
  bool accessible_default_action(std::size_t index) override;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;
  [[nodiscard]] bool takes_pointer() const;

  PanelRowLink row_;
  ui::ConditionalSlot<InnerComponent_rectangle_41> divider_;
  ui::ConditionalSlot<InnerComponent_empty_44> content_;
};

// The panel's back button: 24 × 24 in a 24-wide cell, reached by the pointer
// and by assistive technology, never by Tab.
class InnerComponent_rectangle_208 final : public SmallIconButtonTree {
 public:
  explicit InnerComponent_rectangle_208(RootLink root);
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;
  bool accessible_default_action(std::size_t index) override;
};

// The panel header: the back button while the panel can go back, and the
// title.
class InnerComponent_empty_207 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_207(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem holder;
  ui::SimpleTextItem title;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  ui::ConditionalSlot<InnerComponent_rectangle_208> back_;
};

// The panel's hint line.
class InnerComponent_empty_220 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_220(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem holder;
  ui::RichTextItem hint;

  // The wrapped text's height at `width` less its 10 on either side, + 12.
  [[nodiscard]] ui::LayoutInfo vertical_layout_info(ui::Length width) override;
};

}  // namespace qv_background::generated_LauncherWindow
