#pragma once
// The sub-trees between the prompt and the toolbar: the autocomplete list,
// the strip of mention chips, and the submission status row with its
// Details and Retry buttons.

#include "qv_background/launcher_window/button_trees.hpp"
#include "qv_background/launcher_window/rows.hpp"
#include "qv_platform/ui/slots.hpp"

namespace qv_background::generated_LauncherWindow {

// One option of the autocomplete list.
class InnerComponent_rectangle_91 final : public LauncherSubTree {
 public:
  InnerComponent_rectangle_91(RootLink root, ui::RowLink<AutocompleteRow> row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::BorderedRectangleItem background;
  ui::TouchAreaItem touch;
  ui::EmptyItem icon_holder;
  ui::RichTextItem title;
  ui::RichTextItem detail;
  ui::SimpleTextItem kind_label;
  KindIcon icon;

 private:
  ui::RowLink<AutocompleteRow> row_;
};

// The autocomplete list, one option per row of autocomplete_rows.
class InnerComponent_empty_90 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_90(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem list;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  ui::RepeatedSlot<InnerComponent_rectangle_91, AutocompleteRow> rows_;
};

// One mention chip with its remove button.
class InnerComponent_mentionchipitem_102 final : public LauncherSubTree {
 public:
  InnerComponent_mentionchipitem_102(RootLink root, ui::RowLink<MentionChip> row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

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
  ui::RowLink<MentionChip> row_;
};

// The strip of mention chips, one per row of mention_chips.
class InnerComponent_empty_101 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_101(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem strip;
  ui::EmptyItem filler;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  ui::RepeatedSlot<InnerComponent_mentionchipitem_102, MentionChip> chips_;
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

// The status of the last or running submission; Details and Retry while the
// failure offers them.
class InnerComponent_rectangle_151 final : public LauncherSubTree {
 public:
  explicit InnerComponent_rectangle_151(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem holder;
  ui::BorderedRectangleItem background;
  ui::EmptyItem dot_holder;
  ui::RichTextItem status;
  ui::BorderedRectangleItem dot;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  ui::ConditionalSlot<InnerComponent_rectangle_157> details_;
  ui::ConditionalSlot<InnerComponent_rectangle_165> retry_;
};

}  // namespace qv_background::generated_LauncherWindow
