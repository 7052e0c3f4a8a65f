#pragma once
// The capture status stack under the prompt: the audio chip while audio is
// shown, the screen-context chip while screen context is active, and the
// strip of retained artifacts while there is one, each with a delete button
// when it may be deleted.

#include "qv_background/launcher_window/button_trees.hpp"
#include "qv_background/launcher_window/rows.hpp"
#include "qv_platform/ui/slots.hpp"

namespace qv_background::generated_LauncherWindow {

using ArtifactRowLink = ui::RowLink<DesktopCaptureArtifactRow>;

// The audio status chip.
class InnerComponent_rectangle_107 final : public StatusChipTree {
 public:
  explicit InnerComponent_rectangle_107(RootLink root);
};

// The screen-context status chip.
class InnerComponent_rectangle_121 final : public StatusChipTree {
 public:
  explicit InnerComponent_rectangle_121(RootLink root);
};

// The delete button of an artifact chip.
class InnerComponent_rectangle_139 final : public SmallIconButtonTree {
 public:
  InnerComponent_rectangle_139(RootLink root, ArtifactRowLink row);

 private:
  ArtifactRowLink row_;
};

// One retained artifact.
class InnerComponent_rectangle_136 final : public LauncherSubTree {
 public:
  InnerComponent_rectangle_136(RootLink root, ArtifactRowLink row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::BorderedRectangleItem background;
  ui::SimpleTextItem text;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  ArtifactRowLink row_;
  ui::ConditionalSlot<InnerComponent_rectangle_139> delete_button_;
};

// The strip of artifact chips, one per row of desktop_capture_artifacts.
class InnerComponent_empty_135 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_135(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem strip;
  ui::EmptyItem filler;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  ui::RepeatedSlot<InnerComponent_rectangle_136, DesktopCaptureArtifactRow> chips_;
};

// The stack of the audio chip, the screen-context chip and the artifacts.
class InnerComponent_empty_106 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_106(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem stack;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;

  ui::ConditionalSlot<InnerComponent_rectangle_107> audio_;
  ui::ConditionalSlot<InnerComponent_rectangle_121> screen_context_;
  ui::ConditionalSlot<InnerComponent_empty_135> artifacts_;
};

}  // namespace qv_background::generated_LauncherWindow
