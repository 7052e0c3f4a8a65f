/*
 * Names accessibility roles and derives an item's default accessible state from its concrete type,
 * trying one cast after another.
 */
#include "qv_platform/ui/accessibility.hpp"

#include <array>

#include "qv_platform/ui/items.hpp"

namespace qv_platform::ui {

std::string_view accessible_role_name(AccessibleRole role) {
  static constexpr std::array<std::string_view, 5> kNames = {"none", "button", "text", "text input",
                                                             "list item"};
  // The role's value is the index, so the names must stand in enumerator order; a value past the
  // last name makes at() throw std::out_of_range.
  return kNames.at(static_cast<std::size_t>(role));
}

AccessibleState accessible_state_of_item(Item& item) {
  if (auto* text = item_cast<SimpleTextItem>(item))
    return {.role = AccessibleRole::text, .label = text->text.get()};
  if (auto* text = item_cast<RichTextItem>(item))
    return {.role = AccessibleRole::text, .label = text->text.get()};
  if (auto* input = item_cast<TextInputItem>(item)) {
    // What is typed goes into the value, not the label as for the text items above.
    return {.role = AccessibleRole::text_input,
            .value = input->text.get(),
            .enabled = accessible_flag(input->enabled.get()),
            .read_only = accessible_flag(input->read_only.get())};
  }
  return {};
}

}  // namespace qv_platform::ui
