#include "qv_background/launcher_window/sub_tree.hpp"

namespace qv_background::generated_LauncherWindow {

std::expected<void, qv_platform::ui::UiError> LauncherSubTree::embed_into(
    qv_platform::ui::Component& /*foreign*/, std::uint32_t /*node*/) {
  return std::unexpected(qv_platform::ui::UiError::internal("embedding is not implemented"));
}

}  // namespace qv_background::generated_LauncherWindow
