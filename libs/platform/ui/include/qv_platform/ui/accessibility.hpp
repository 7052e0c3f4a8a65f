#pragma once
// How assistive technologies see an item that the item tree marks
// accessible. A component answers for its items (Component::
// accessible_state); texts and text inputs describe themselves unless the
// component says otherwise.
//
//   AccessibleState Root::accessible_state(std::size_t index) {
//     if (&item(index) == &options_button)
//       return {.role = AccessibleRole::button, .label = "Options",
//               .enabled = accessible_flag(true), .has_default_action = true};
//     return Component::accessible_state(index);
//   }

#include <string>
#include <string_view>

namespace qv_platform::ui {

class Item;

enum class AccessibleRole { none, button, text, text_input, list_item };

// "none", "button", "text", "text input", "list item".
[[nodiscard]] std::string_view accessible_role_name(AccessibleRole role);

struct AccessibleState {
  AccessibleRole role = AccessibleRole::none;
  std::string label{};
  std::string value{};
  // "true" or "false", or "" for an item without such a state.
  std::string checked{};
  std::string enabled{};
  std::string read_only{};
  bool has_default_action = false;

  friend bool operator==(const AccessibleState&, const AccessibleState&) = default;
};

// "true" or "false".
[[nodiscard]] inline std::string accessible_flag(bool value) {
  return value ? "true" : "false";
}

// What an item says of itself: a text is a text labelled with its text; a
// text input gives its text as value and its enabled and read-only flags;
// any other item has no role.
[[nodiscard]] AccessibleState accessible_state_of_item(Item& item);

}  // namespace qv_platform::ui
