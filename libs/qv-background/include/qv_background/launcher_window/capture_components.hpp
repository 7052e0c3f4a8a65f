#pragma once
// The capture status stack under the prompt: the audio chip while audio is
// shown, the screen-context chip while screen context is active, and the
// strip of retained artifacts while there is one, each with a delete button
// when it may be deleted.
//
//   stack (x 0, card wide)       padding bottom 12, 6 between present parts
//     audio chip      36 high    icon 15 · label · detail (elided) · Stop 52
//     screen chip     36 high    the same cells
//     artifact strip  26 high    chips at their preferred widths, then a filler
//
// Each part exists only while its own condition holds; an absent part takes
// no cell and no gap. The chips never hide themselves: Stop and delete only
// raise the window's callbacks, and the app shell's new state removes them.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "qv_background/launcher_window/button_trees.hpp"
#include "qv_background/launcher_window/rows.hpp"
#include "qv_background/launcher_window/text_button.hpp"
#include "qv_background/launcher_window/theme.hpp"
#include "qv_platform/ui/layout.hpp"
#include "qv_platform/ui/property.hpp"
#include "qv_platform/ui/slots.hpp"

namespace qv_background::generated_LauncherWindow {

using ArtifactRowLink = ui::RowLink<DesktopCaptureArtifactRow>;

// The height both status chips ask of the stack.
inline constexpr ui::Length kStatusChipHeight = 36;
// The height of the artifact strip and of each chip in it.
inline constexpr ui::Length kArtifactStripHeight = 26;

// What tells the two status chips apart; every text and colour is read from
// the window when its binding runs.
struct StatusChipContent {
  std::string_view icon;  // path data, of icons.hpp
  TextButtonStyle stop_button;
  PaletteColor (*icon_color)(const InnerLauncherWindow& window);
  std::string (*label)(const InnerLauncherWindow& window);
  std::string (*detail)(const InnerLauncherWindow& window);
  void (*raise_stop)(InnerLauncherWindow& window);  // the window's callback
};

// The cells of a status chip's row, left to right.
enum class StatusChipCell : std::size_t { icon, label, detail, stop };
using StatusChipCells = std::array<ui::CellGeometry, 4>;

// One status chip: the icon, the label (never shrinks), the detail (takes
// the rest, elided) and the quiet Stop button, which Tab reaches.
class StatusChip : public StatusChipTree {
 public:
  [[nodiscard]] const StatusChipCells& cells() const { return cells_.get(); }
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;
  bool accessible_default_action(std::size_t index) override;

  // What the chip asks of its holder along its row, from the same cells the
  // row is solved with: the icon's 15, the label's and the detail's own
  // widths, Stop's 52, and 48 of paddings and gaps. The minimum holds the
  // detail at its elided width, so a chip that wide still shows Stop whole;
  // the icon and the detail each add 1 to the stretch.
  [[nodiscard]] ui::LayoutInfo width_info() const;
  // Across its row: the tallest of the label, the detail and Stop's caption
  // (one line each, whatever the width); the stack then holds it at 36.
  [[nodiscard]] ui::LayoutInfo vertical_layout_info(ui::Length width) override;

 protected:
  StatusChip(RootLink root, const StatusChipContent& content);

 private:
  [[nodiscard]] StatusChipCells solve_cells() const;
  // The cells' constraints along the row and across it, left to right.
  [[nodiscard]] std::array<ui::LayoutInfo, 4> cell_widths() const;
  [[nodiscard]] std::array<ui::LayoutInfo, 4> cell_heights() const;

  ui::Property<StatusChipCells> cells_;
};

// The audio status chip.
class InnerComponent_rectangle_107 final : public StatusChip {
 public:
  explicit InnerComponent_rectangle_107(RootLink root);
};

// The screen-context status chip.
class InnerComponent_rectangle_121 final : public StatusChip {
 public:
  explicit InnerComponent_rectangle_121(RootLink root);
};

// The delete button of an artifact chip: reached by the pointer and by
// assistive technology, never by Tab.
class InnerComponent_rectangle_139 final : public SmallIconButtonTree {
 public:
  InnerComponent_rectangle_139(RootLink root, ArtifactRowLink row);

  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) override;
  bool accessible_default_action(std::size_t index) override;

 private:
  // Raises desktop_delete_artifact with the row's id as it is now.
  void delete_artifact() const;

  ArtifactRowLink row_;
};

// One retained artifact: "label · policy", and the delete button while the
// row is deletable.
class InnerComponent_rectangle_136 final : public LauncherSubTree {
 public:
  InnerComponent_rectangle_136(RootLink root, ArtifactRowLink row);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::BorderedRectangleItem background;
  ui::SimpleTextItem text;

  [[nodiscard]] const ArtifactRowLink& row() const { return row_; }
  // What the chip asks of the strip: the text, its paddings, and the delete
  // button with its gap when present; never stretched (minimum = preferred).
  [[nodiscard]] ui::LayoutInfo width_info() const;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;
  [[nodiscard]] std::vector<ui::CellGeometry> solve_cells() const;
  [[nodiscard]] std::vector<ui::LayoutInfo> cell_widths() const;
  [[nodiscard]] bool deletable() const { return row_.data().deletable; }

  ArtifactRowLink row_;
  ui::Property<std::vector<ui::CellGeometry>> cells_;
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
  // One cell per chip, then the filler's.
  [[nodiscard]] std::vector<ui::CellGeometry> solve_cells();

  ui::Property<std::vector<ui::CellGeometry>> cells_;
  ui::RepeatedSlot<InnerComponent_rectangle_136, DesktopCaptureArtifactRow> chips_;
};

// The parts of the stack, top to bottom.
enum class CapturePart : std::size_t { audio, screen_context, artifacts };
inline constexpr std::size_t kCapturePartCount = 3;

// The stack of the audio chip, the screen-context chip and the artifacts.
class InnerComponent_empty_106 final : public LauncherSubTree {
 public:
  explicit InnerComponent_empty_106(RootLink root);
  [[nodiscard]] const ui::ComponentShape& shape() const override;

  ui::EmptyItem stack;

  // Its present parts' heights, 6 between them and 12 below the last.
  [[nodiscard]] ui::LayoutInfo vertical_layout_info(ui::Length width) override;

 private:
  [[nodiscard]] ui::Slot* slot(std::size_t index) override;
  // Which parts exist now, by the same conditions as their slots.
  [[nodiscard]] std::array<bool, kCapturePartCount> present() const;
  [[nodiscard]] std::vector<ui::LayoutInfo> present_heights() const;
  // Where part `part` starts; 0 while it is absent.
  [[nodiscard]] ui::Length top_of(CapturePart part) const;
  // Puts the part's root item 14 in from either side of the stack, at its
  // place in the column of present parts.
  template <class Part>
  std::shared_ptr<Part> placed(std::shared_ptr<Part> part, CapturePart which);

  ui::Property<std::array<ui::Length, kCapturePartCount>> tops_;
  ui::ConditionalSlot<InnerComponent_rectangle_107> audio_;
  ui::ConditionalSlot<InnerComponent_rectangle_121> screen_context_;
  ui::ConditionalSlot<InnerComponent_empty_135> artifacts_;
};

}  // namespace qv_background::generated_LauncherWindow
