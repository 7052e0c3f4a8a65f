/*
 * Words a write that a pin refuses, once as a sentence for users and once as a field dump for
 * debugging.
 */
#include "config_core/pinned_write.hpp"

#include "qv_base/quoted.hpp"

namespace config_core::provenance {

// Names the key and the pinned key separately because they can differ, as with a write to "a.b"
// under a pin on "a".
std::string PinnedWrite::to_string() const {
  std::string text = "Cannot ";
  text.append(verb).append(" '").append(key).append("' in ").append(display_name(target));
  text.append(" scope: it is enforced by the ").append(display_name(pin_scope));
  text.append(" scope's pin on '").append(pinned).append("', which a ");
  text.append(display_name(target)).append(" value cannot override");
  return text;
}

// Strings are quoted here, so odd characters or empty values stand out.
std::string PinnedWrite::debug_string() const {
  std::string text = "PinnedWrite { verb: ";
  text.append(qv_base::quoted(verb)).append(", key: ").append(qv_base::quoted(key));
  text.append(", target: ").append(type_name(target));
  text.append(", pinned: ").append(qv_base::quoted(pinned));
  text.append(", pin_scope: ").append(type_name(pin_scope)).append(" }");
  return text;
}

}  // namespace config_core::provenance
