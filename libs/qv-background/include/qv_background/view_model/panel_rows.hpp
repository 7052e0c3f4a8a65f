#pragma once
// One row of a side panel as the view model computes it, and the labels its
// option rows show. The window's own row record is filled from it; which row
// is highlighted is the window synchronisation's business.

#include <cstdint>
#include <string>
#include <string_view>

#include "qv_core/task_launch_params.hpp"

namespace qv_background::view_model {

// What choosing or stepping a row does, as the window draws it.
enum class PanelRowKind : std::uint8_t {
  Navigate,  // opens a sub-panel
  Check,
  Radio,
  Switch,
  Cycle,    // steps through a fixed set of values
  Stepper,  // steps a number
  Count,    // an agent's number of copies
  Divider,  // every text empty, never highlighted
};

// "navigate", "check", "radio", "switch", "cycle", "stepper", "count",
// "divider".
[[nodiscard]] std::string_view kind_name(PanelRowKind kind);

struct LauncherPanelRow {
  std::string key;  // what activate_panel_row and adjust_panel_row take
  std::string title;
  std::string value;   // shown at the right
  std::string detail;  // the second line
  std::string_view tone;
  bool checked = false;
  bool enabled = true;
  bool highlighted = false;  // never set by the view model
  PanelRowKind kind = PanelRowKind::Navigate;

  friend bool operator==(const LauncherPanelRow&, const LauncherPanelRow&) = default;
};

// "New window", "Horizontal split", "Vertical split", "Auto split".
[[nodiscard]] std::string_view label(qv_core::task_manager::SplitMode mode);
// "Isolated", "CoW overlay", "Worktree", "In place".
[[nodiscard]] std::string_view label(qv_core::task_manager::WorkingCopyMode mode);
// "Notify only" or "Metadata commits".
[[nodiscard]] std::string_view delivery_label(bool notify_only);

}  // namespace qv_background::view_model
