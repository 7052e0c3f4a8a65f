/*
 * Gives the launcher's sub-trees shared defaults: the first node of the shape is the root item,
 * and its current height is reported as a fixed height at any width. Embedding into another
 * component returns an error.
 */
#include "qv_background/launcher_window/sub_tree.hpp"

#include <variant>

namespace qv_background::generated_LauncherWindow {

std::expected<void, qv_platform::ui::UiError> LauncherSubTree::embed_into(
    qv_platform::ui::Component& /*foreign*/, std::uint32_t /*node*/) {
  return std::unexpected(qv_platform::ui::UiError::internal("embedding is not implemented"));
}

qv_platform::ui::Item& LauncherSubTree::root_item() {
  // The first node must be an ItemNode; std::get throws on any other alternative.
  return item(std::get<qv_platform::ui::ItemNode>(shape().tree.front()).item_index);
}

qv_platform::ui::LayoutInfo LauncherSubTree::vertical_layout_info(
    qv_platform::ui::Length /*width*/) {
  return qv_platform::ui::LayoutInfo::fixed(root_item().height.get());
}

}  // namespace qv_background::generated_LauncherWindow
