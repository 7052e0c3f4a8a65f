#pragma once
// What every component of the launcher window shares: its link to the root
// component, through which its bindings read the window's properties and
// globals, and the answer to being embedded in a foreign item tree, which
// the window never asks of it.

#include <cstdint>
#include <expected>
#include <memory>

#include "qv_platform/ui/component.hpp"
#include "qv_platform/ui/error.hpp"
#include "qv_platform/ui/layout.hpp"

namespace qv_background::generated_LauncherWindow {

class InnerLauncherWindow;

using RootLink = qv_platform::ui::OwnerLink<InnerLauncherWindow>;

class LauncherSubTree : public qv_platform::ui::Component {
 public:
  // Placing this component's tree under node `node` of another component's
  // tree is not supported: always the internal error "embedding is not
  // implemented".
  [[nodiscard]] std::expected<void, qv_platform::ui::UiError> embed_into(
      qv_platform::ui::Component& foreign, std::uint32_t node);

  [[nodiscard]] const RootLink& root() const { return root_; }

  // The item at the top of this component's tree, which its holder places.
  [[nodiscard]] qv_platform::ui::Item& root_item();
  // The height constraints it reports to the column that holds it, at
  // `width`: by default exactly its root item's height.
  [[nodiscard]] virtual qv_platform::ui::LayoutInfo vertical_layout_info(
      qv_platform::ui::Length width);

 protected:
  explicit LauncherSubTree(RootLink root) : root_(std::move(root)) {}

 private:
  RootLink root_;
};

}  // namespace qv_background::generated_LauncherWindow
