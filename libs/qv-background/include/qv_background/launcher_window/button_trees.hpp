#pragma once
// The item structures that several sub-trees share, each with the one item
// array all of them use: the small icon buttons (stepper decrease and
// increase, panel back, artifact delete), the text buttons (Details, Retry)
// and the status chips (audio, screen context).

#include "qv_background/launcher_window/small_components.hpp"
#include "qv_background/launcher_window/sub_tree.hpp"
#include "qv_background/launcher_window/text_button.hpp"

namespace qv_background::generated_LauncherWindow {

// holder › face (accessible) › touch, focus scope, ring clip › focus ring,
// and the icon.
class SmallIconButtonTree : public LauncherSubTree {
 public:
  [[nodiscard]] const ui::ComponentShape& shape() const final;

  ui::EmptyItem holder;
  ui::BorderedRectangleItem face;
  ui::TouchAreaItem touch;
  ui::FocusScopeItem focus;
  ui::ClipItem ring_clip;
  Icon icon;
  ui::BorderedRectangleItem focus_ring;

 protected:
  SmallIconButtonTree(RootLink root, std::string_view icon_commands, ui::Length radius);
};

// holder › face (accessible) › touch, focus scope, ring clip › focus ring,
// and the caption (accessible): one TextButton. The face answers for itself
// to assistive technologies, and its default action is a click.
class TextButtonTree : public LauncherSubTree {
 public:
  [[nodiscard]] const ui::ComponentShape& shape() const final;
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) final;
  bool accessible_default_action(std::size_t index) final;

  TextButton button;

 protected:
  TextButtonTree(RootLink root, const TextButtonStyle& style);
};

// background › icon holder › icon; label, detail; the Stop TextButton:
// holder › face › touch, focus scope, ring clip › focus ring, and the
// "Stop" caption.
class StatusChipTree : public LauncherSubTree {
 public:
  [[nodiscard]] const ui::ComponentShape& shape() const final;

  ui::BorderedRectangleItem background;
  ui::EmptyItem icon_holder;
  ui::SimpleTextItem label;
  ui::RichTextItem detail;
  Icon icon;
  TextButton stop;

 protected:
  StatusChipTree(RootLink root, std::string_view icon_commands, const TextButtonStyle& stop_style);
};

}  // namespace qv_background::generated_LauncherWindow
