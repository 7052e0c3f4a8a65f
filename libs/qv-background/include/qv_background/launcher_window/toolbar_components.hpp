#pragma once
// The four toolbar chips: Workspace and Manager model in Task mode, Services
// and Browser profile in Web chat mode. They share one item array.

#include "qv_background/launcher_window/small_components.hpp"
#include "qv_background/launcher_window/sub_tree.hpp"

namespace qv_background::generated_LauncherWindow {

class ToolbarChipTree : public LauncherSubTree {
 public:
  [[nodiscard]] const ui::ComponentShape& shape() const final;

  ToolbarChip chip;

 protected:
  explicit ToolbarChipTree(RootLink root);
};

class InnerComponent_toolbarchip_182 final : public ToolbarChipTree {
 public:
  explicit InnerComponent_toolbarchip_182(RootLink root) : ToolbarChipTree(std::move(root)) {}
};

class InnerComponent_toolbarchip_184 final : public ToolbarChipTree {
 public:
  explicit InnerComponent_toolbarchip_184(RootLink root) : ToolbarChipTree(std::move(root)) {}
};

class InnerComponent_toolbarchip_186 final : public ToolbarChipTree {
 public:
  explicit InnerComponent_toolbarchip_186(RootLink root) : ToolbarChipTree(std::move(root)) {}
};

class InnerComponent_toolbarchip_188 final : public ToolbarChipTree {
 public:
  explicit InnerComponent_toolbarchip_188(RootLink root) : ToolbarChipTree(std::move(root)) {}
};

}  // namespace qv_background::generated_LauncherWindow
