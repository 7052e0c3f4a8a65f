#pragma once
// The four toolbar chips: Workspace and Manager model in Task mode, Services
// and Browser profile in Web chat mode. They share one item array and differ
// only in what they read and which panel they open (ToolbarChipSpec).

#include <string_view>

#include "qv_background/launcher_window/launcher_interface.hpp"
#include "qv_background/launcher_window/small_components.hpp"
#include "qv_background/launcher_window/sub_tree.hpp"

namespace qv_background::generated_LauncherWindow {

// One chip instance: its text is text_prefix + the label, its accessible
// text accessible_prefix + the label; it is active while its panel is open
// and opens that panel when clicked.
struct ToolbarChipSpec {
  std::string_view panel_key;
  std::string_view text_prefix;
  std::string_view accessible_prefix;
  Prop<std::string> LauncherProperties::*label;
  Prop<bool> LauncherProperties::*emphasized;  // null: never emphasized
};

class ToolbarChipTree : public LauncherSubTree {
 public:
  [[nodiscard]] const ui::ComponentShape& shape() const final;
  [[nodiscard]] ui::AccessibleState accessible_state(std::size_t index) final;
  bool accessible_default_action(std::size_t index) final;

  ToolbarChip chip;

 protected:
  ToolbarChipTree(RootLink root, const ToolbarChipSpec& spec);
};

inline constexpr ToolbarChipSpec kWorkspaceChip{
    "workspace", "", "Workspace: ", &LauncherProperties::workspace_label, nullptr};
// U+00B7 between two spaces.
inline constexpr ToolbarChipSpec kManagerChip{"manager", "Manager \u00B7 ", "Manager model: ",
                                              &LauncherProperties::manager_model_label, nullptr};
inline constexpr ToolbarChipSpec kServicesChip{"services", "",
                                               "Services: ", &LauncherProperties::service_summary,
                                               &LauncherProperties::service_summary_emphasized};
inline constexpr ToolbarChipSpec kProfileChip{
    "profile", "", "Browser profile: ", &LauncherProperties::browser_profile_label, nullptr};

class InnerComponent_toolbarchip_182 final : public ToolbarChipTree {
 public:
  explicit InnerComponent_toolbarchip_182(RootLink root)
      : ToolbarChipTree(std::move(root), kWorkspaceChip) {}
};

class InnerComponent_toolbarchip_184 final : public ToolbarChipTree {
 public:
  explicit InnerComponent_toolbarchip_184(RootLink root)
      : ToolbarChipTree(std::move(root), kManagerChip) {}
};

class InnerComponent_toolbarchip_186 final : public ToolbarChipTree {
 public:
  explicit InnerComponent_toolbarchip_186(RootLink root)
      : ToolbarChipTree(std::move(root), kServicesChip) {}
};

class InnerComponent_toolbarchip_188 final : public ToolbarChipTree {
 public:
  explicit InnerComponent_toolbarchip_188(RootLink root)
      : ToolbarChipTree(std::move(root), kProfileChip) {}
};

}  // namespace qv_background::generated_LauncherWindow
