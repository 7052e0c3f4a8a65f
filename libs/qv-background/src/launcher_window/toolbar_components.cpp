#include "qv_background/launcher_window/toolbar_components.hpp"

#include "qv_background/launcher_window/icons.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;

ToolbarChipTree::ToolbarChipTree(RootLink root) : LauncherSubTree(std::move(root)) {
  chip.set_up(icons::kChevronDown);
}

const ui::ComponentShape& ToolbarChipTree::shape() const {
  using T = ToolbarChipTree;
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(accessible_node<&T::chip, &ToolbarChip::background>({
          node<&T::chip, &ToolbarChip::touch>(),
          node<&T::chip, &ToolbarChip::focus>(),
          node<&T::chip, &ToolbarChip::ring_clip>({node<&T::chip, &ToolbarChip::focus_ring>()}),
          accessible_node<&T::chip, &ToolbarChip::text>(),
          node<&T::chip, &ToolbarChip::chevron_holder>(
              {node<&T::chip, &ToolbarChip::chevron, &Icon::path>()}),
      }));
  return kShape;
}

}  // namespace qv_background::generated_LauncherWindow
