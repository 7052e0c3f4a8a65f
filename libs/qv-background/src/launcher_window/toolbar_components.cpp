/*
 * Connects one toolbar chip to the launcher window that owns the state it shows. Bindings read the
 * label, the active panel and the optional emphasis from the root through a RootLink, and a click
 * travels back the same way to open the chip's panel. The accessibility methods present the chip's
 * background as the button, and its default action calls the same handler as a click.
 */
#include "qv_background/launcher_window/toolbar_components.hpp"

#include <string>

#include "qv_background/launcher_window/root_component.hpp"

namespace qv_background::generated_LauncherWindow {

using ui::accessible_node;
using ui::node;

ToolbarChipTree::ToolbarChipTree(RootLink link, const ToolbarChipSpec& spec)
    : LauncherSubTree(std::move(link)) {
  constexpr ui::Length kRowTop = 10;
  chip.set_up(GlobalsAccess::through(root()));
  chip.background.y.set(kRowTop);

  // The lambdas below copy this link rather than capture the tree.
  const RootLink& window = root();
  // Prefix and label together, so that a chip whose window is gone reads "".
  const auto labelled = [window, member = spec.label](std::string_view prefix) {
    return window.read([member, prefix](InnerLauncherWindow& root) {
      return std::string(prefix) + (root.*member).get();
    });
  };
  chip.text.set_binding([labelled, prefix = spec.text_prefix] { return labelled(prefix); });
  chip.accessible_text.set_binding(
      [labelled, prefix = spec.accessible_prefix] { return labelled(prefix); });
  // The chip counts as active while the root's active panel equals its own key, the same key that
  // a click passes to open_panel.
  chip.active.set_binding([window, key = std::string(spec.panel_key)] {
    return window.read(
        [&key](InnerLauncherWindow& root) { return root.active_panel.get() == key; });
  });
  // A null member means the chip has no emphasis source, so its property is left unbound.
  if (spec.emphasized != nullptr) {
    chip.emphasized.set_binding([window, member = spec.emphasized] {
      return window.read([member](InnerLauncherWindow& root) { return (root.*member).get(); });
    });
  }
  chip.clicked.set_handler([window, key = std::string(spec.panel_key)] {
    window.run([&key](InnerLauncherWindow& root) { root.open_panel(key); });
  });
}

const ui::ComponentShape& ToolbarChipTree::shape() const {
  using T = ToolbarChipTree;
  // Built on first use and then shared by every ToolbarChipTree. That works because the shape is
  // described by member pointers, not by the addresses of one tree's items.
  static const ui::ComponentShape kShape =
      ui::ComponentShape::build(accessible_node<&T::chip, &ToolbarChip::background>({
          node<&T::chip, &ToolbarChip::touch>(),
          node<&T::chip, &ToolbarChip::focus>(),
          node<&T::chip, &ToolbarChip::ring_clip>({node<&T::chip, &ToolbarChip::focus_ring>()}),
          accessible_node<&T::chip, &ToolbarChip::label>(),
          node<&T::chip, &ToolbarChip::chevron_holder>(
              {node<&T::chip, &ToolbarChip::chevron, &Icon::path_item>()}),
      }));
  return kShape;
}

ui::AccessibleState ToolbarChipTree::accessible_state(std::size_t index) {
  // Items are recognised by address, so this does not depend on the background's position in the
  // shape. Other items get the base class's answer.
  if (&item(index) == &chip.background)
    return {.role = ui::AccessibleRole::button,
            .label = chip.accessible_text.get(),
            .enabled = ui::accessible_flag(true),
            .has_default_action = true};
  return Component::accessible_state(index);
}

// Returning false reports that the item has no action here; only the background has one.
bool ToolbarChipTree::accessible_default_action(std::size_t index) {
  if (&item(index) != &chip.background)
    return false;
  chip.clicked.call();
  return true;
}

}  // namespace qv_background::generated_LauncherWindow
