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

#include "qv_background/launcher_window/button_trees.hpp"
#include "qv_background/launcher_window/rows.hpp"
#include "qv_platform/ui/slots.hpp"

namespace qv_background::generated_LauncherWindow {

using PanelRowLink = ui::RowLink<PanelRow>;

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

// The stepper's decrease button.
class InnerComponent_rectangle_50 final : public SmallIconButtonTree {
 public:
  InnerComponent_rectangle_50(RootLink root, PanelRowLink row);

 private:
  PanelRowLink row_;
};

// The stepper's increase button.
class InnerComponent_rectangle_59 final : public SmallIconButtonTree {
 public:
  InnerComponent_rectangle_59(RootLink root, PanelRowLink row);

 private:
  PanelRowLink row_;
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
  PanelRowLink row_;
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

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  PanelRowLink row_;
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

  [[nodiscard]] const PanelRowLink& row() const { return row_; }

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  PanelRowLink row_;
  ui::ConditionalSlot<InnerComponent_rectangle_41> divider_;
  ui::ConditionalSlot<InnerComponent_empty_44> content_;
};

// The panel's back button.
class InnerComponent_rectangle_208 final : public SmallIconButtonTree {
 public:
  explicit InnerComponent_rectangle_208(RootLink root);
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
};

}  // namespace qv_background::generated_LauncherWindow
