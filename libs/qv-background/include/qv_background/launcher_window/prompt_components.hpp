#pragma once
// The sub-trees between the prompt and the toolbar: the autocomplete list,
// the strip of mention chips, and the submission status row with its
// Details and Retry buttons.

#include <array>
#include <memory>
#include <vector>

#include "qv_background/launcher_window/button_trees.hpp"
#include "qv_background/launcher_window/rows.hpp"
#include "qv_platform/ui/callback.hpp"
#include "qv_platform/ui/layout.hpp"
#include "qv_platform/ui/slots.hpp"

namespace qv_background::generated_LauncherWindow {

// One option of the autocomplete list: the kind's icon, the label, the
// detail taking the spare width and the kind's name, on the highlight's
// tint (or a fainter one under the pointer). A click highlights the option
// and accepts it into the prompt.
class InnerComponent_rectangle_91 final : public LauncherSubTree {
 public:
  InnerComponent_rectangle_91(RootLink root, ui::RowLink<AutocompleteRow> row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;
  // The background is a list item named "label, kind label"; it has no
  // action.
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;

  ui::BorderedRectangleItem background;
  ui::TouchAreaItem touch;
  ui::EmptyItem icon_holder;
  ui::RichTextItem title;
  ui::RichTextItem detail;
  ui::SimpleTextItem kind_label;
  KindIcon icon;

 private:
  // Icon cell, label, detail, kind name along the row.
  using Cells = std::array<ui::CellGeometry, 4>;
  [[nodiscard]] Cells solve_cells() const;

  ui::RowLink<AutocompleteRow> row_;
  ui::Property<Cells> cells_;
};

// The autocomplete list, one option per row of autocomplete_rows: rows of
// 32 stacked from its top, 8 in from either side, and 8 below the last; an
// empty list takes no height at all.
class InnerComponent_empty_90 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_90(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem list;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  ui::RepeatedSlot<InnerComponent_rectangle_91, AutocompleteRow> rows_;
};

// One mention chip: the kind's icon, the whole label (never elided) and a
// small remove button that only the pointer and assistive technology reach.
class InnerComponent_mentionchipitem_102 final : public LauncherSubTree {
 public:
  InnerComponent_mentionchipitem_102(RootLink root, ui::RowLink<MentionChip> row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;
  bool accessible_default_action(std::size_t index) override;

  // Raised by a click on the remove button or by its default action.
  ui::Callback<void()> remove_requested;

  // The label's width + 56, never less: the strip keeps every chip whole.
  [[nodiscard]] ui::LayoutInfo width_info() const;

  ui::BorderedRectangleItem background;
  ui::EmptyItem icon_holder;
  ui::SimpleTextItem label;
  ui::EmptyItem remove_holder;
  KindIcon icon;
  ui::BorderedRectangleItem remove_face;
  ui::TouchAreaItem remove_touch;
  ui::FocusScopeItem remove_focus;
  ui::ClipItem remove_ring_clip;
  Icon remove_icon;
  ui::BorderedRectangleItem remove_ring;

 private:
  // Icon cell, label, remove cell along the chip.
  using Cells = std::array<ui::CellGeometry, 3>;
  [[nodiscard]] std::array<ui::LayoutInfo, 3> cell_widths() const;

  ui::RowLink<MentionChip> row_;
  ui::Property<Cells> cells_;
};

// The strip of mention chips, one per row of mention_chips: packed from 18
// in, 6 apart, 26 high with 12 below; a filler takes the rest. A chip's
// removal goes to the window with the chip's index at that moment.
class InnerComponent_empty_101 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_101(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem strip;
  ui::EmptyItem filler;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;
  // The chips' cells, then the filler's.
  [[nodiscard]] std::vector<ui::CellGeometry> solve_cells();
  [[nodiscard]] ui::CellGeometry cell_of(std::size_t chip) const;

  ui::RepeatedSlot<InnerComponent_mentionchipitem_102, MentionChip> chips_;
  ui::Property<std::vector<ui::CellGeometry>> cells_;
};

// The submission row's "Details" button.
class InnerComponent_rectangle_157 final : public TextButtonTree {
 public:
  explicit InnerComponent_rectangle_157(RootLink root);
};

// The submission row's "Retry" button.
class InnerComponent_rectangle_165 final : public TextButtonTree {
 public:
  explicit InnerComponent_rectangle_165(RootLink root);
};

// The status of the last or running submission: a pill 14 in from either
// side with a dot and one line of text (the error, else the busy text, else
// the notice), and Details and Retry while the failure offers them.
class InnerComponent_rectangle_151 final : public LauncherSubTree {
 public:
  explicit InnerComponent_rectangle_151(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;
  // The pill is a text labelled with the status text.
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;

  ui::EmptyItem holder;
  ui::BorderedRectangleItem background;
  ui::EmptyItem dot_holder;
  ui::RichTextItem status;
  ui::BorderedRectangleItem dot;

 private:
  // Dot cell, text, Details, Retry along the pill (the buttons' cells are
  // empty while they are absent).
  using Cells = std::array<ui::CellGeometry, 4>;
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;
  [[nodiscard]] Cells solve_cells() const;
  // Places a button's cell at cell `cell` of the pill.
  template <class Button>
  std::shared_ptr<Button> placed(std::shared_ptr<Button> button, std::size_t cell);

  ui::ConditionalSlot<InnerComponent_rectangle_157> details_;
  ui::ConditionalSlot<InnerComponent_rectangle_165> retry_;
  ui::Property<Cells> cells_;
};

}  // namespace qv_background::generated_LauncherWindow
