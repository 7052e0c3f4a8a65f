/*
 * Answers two questions about one setting from a resolved configuration: its current value, and
 * whether a pin stops a save at user scope.
 */
#include "config_core/background.hpp"

#include "config_core/merge.hpp"

namespace config_core::background {

std::optional<bool> always_on_voice(const Resolved& resolved) {
  const qv_json::Value* value = enforcement::find_dotted(resolved.value, kAlwaysOnVoiceKey);
  // A value of another type counts as unset, so callers never see a conversion.
  if (value == nullptr || !value->is_bool())
    return std::nullopt;
  return value->as_bool();
}

std::expected<void, provenance::PinnedWrite> may_save_always_on_voice(const Resolved& resolved) {
  const auto pin =
      resolved.provenance.pin_refusing_write(kAlwaysOnVoiceKey, provenance::Scope::User);
  if (!pin)
    return {};
  // The refusal carries the pin's own key and scope beside the key being saved.
  return std::unexpected(provenance::PinnedWrite{"save", std::string(kAlwaysOnVoiceKey),
                                                 provenance::Scope::User, pin->key, pin->scope});
}

}  // namespace config_core::background
