#pragma once
// The records the launcher window shows in its lists, and the row models
// that carry them. The app shell builds a whole new model after every action
// and hands it to the window; the window never changes a row.

#include <memory>
#include <string>
#include <vector>

#include "qv_platform/ui/model.hpp"

namespace qv_background::generated_LauncherWindow {

// One row of the open side panel.
struct PanelRow {
  std::string detail;  // secondary line under the label; may be empty
  std::string key;     // the row's identifier for the app shell, never shown
  // "navigate", "check", "radio", "switch", "cycle", "stepper", "count" or
  // "divider".
  std::string kind;
  std::string label;
  std::string tone;   // "" normally; "error" or "warning" for a failed or degraded row
  std::string value;  // the current value as text; may be empty
  bool checked = false;
  bool enabled = false;
  bool highlighted = false;  // carries the keyboard highlight

  friend bool operator==(const PanelRow&, const PanelRow&) = default;
};

// One mention found in the prompt.
struct MentionChip {
  // "agent", "repository", "file", "workflow", "service" or "capability".
  std::string kind;
  std::string label;

  friend bool operator==(const MentionChip&, const MentionChip&) = default;
};

// One option of the autocomplete list.
struct AutocompleteRow {
  std::string detail;
  std::string kind;        // as MentionChip::kind
  std::string kind_label;  // "Agent", "Repository", "File", "Workflow", "Service" or "Option"
  std::string label;
  std::string insert_text;  // what accepting the option puts into the prompt; not shown
  bool highlighted = false;

  friend bool operator==(const AutocompleteRow&, const AutocompleteRow&) = default;
};

// One recent voice or screen-capture event.
struct DesktopCaptureEventRow {
  std::string detail;
  std::string title;
  std::string tone;  // "success", "neutral", "warning" or "error"

  friend bool operator==(const DesktopCaptureEventRow&, const DesktopCaptureEventRow&) = default;
};

// One retained capture artifact (a saved recording).
struct DesktopCaptureArtifactRow {
  std::string detail;      // what the artifact is
  std::string id;          // handed back by desktop_delete_artifact
  std::string label;       // display name
  std::string policy;      // "retained by policy" or "delete allowed"
  bool deletable = false;  // the row offers a delete button

  friend bool operator==(const DesktopCaptureArtifactRow&,
                         const DesktopCaptureArtifactRow&) = default;
};

template <class Row>
using RowModel = std::shared_ptr<qv_platform::ui::Model<Row>>;

using PanelRowModel = RowModel<PanelRow>;
using MentionChipModel = RowModel<MentionChip>;
using AutocompleteRowModel = RowModel<AutocompleteRow>;
using DesktopCaptureEventModel = RowModel<DesktopCaptureEventRow>;
using DesktopCaptureArtifactModel = RowModel<DesktopCaptureArtifactRow>;

// A model holding `rows`.
template <class Row>
[[nodiscard]] RowModel<Row> make_row_model(std::vector<Row> rows = {}) {
  return std::make_shared<qv_platform::ui::Model<Row>>(std::move(rows));
}

// The number of rows of `model`, 0 for none; a binding that calls it
// follows the row count.
template <class Row>
[[nodiscard]] std::size_t row_count(const RowModel<Row>& model) {
  return model ? model->row_count() : 0;
}

}  // namespace qv_background::generated_LauncherWindow
