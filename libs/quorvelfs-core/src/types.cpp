/*
 * Turns enum values into text and keeps the permission flags in step with the mode.
 */
#include "quorvelfs_core/types.hpp"

namespace quorvelfs_core {

std::string_view to_string(CaseSensitivity value) {
  return value == CaseSensitivity::Sensitive ? "Sensitive" : "InsensitivePreserving";
}

std::string_view to_string(MaterializationMode value) {
  return value == MaterializationMode::Lazy ? "Lazy" : "Eager";
}

void Attributes::set_mode(std::uint32_t new_mode) {
  mode = new_mode;
  // Flags run from owner read downwards: mode 0640 sets entries 0, 1 and 3.
  for (std::size_t bit = 0; bit < permissions.size(); ++bit) {
    permissions[bit] = (new_mode & (0400u >> bit)) != 0;
  }
}

}  // namespace quorvelfs_core
