/*
 * Decides whether always-on voice is enabled, from the configuration and the voice settings. A
 * strict load is reduced to a value and a pinned flag, where pinned means the choice may not be
 * saved. resolve_always_on() then weighs that pair against an explicit voice setting.
 */
#include "qv_background/app_shell/always_on_choice.hpp"

#include "config_core/background.hpp"
#include "qv_background/diagnostic.hpp"

namespace qv_background {

ConfiguredAlwaysOn configured_always_on(const config_core::Resolved& resolved) {
  return {.value = config_core::background::always_on_voice(resolved),
          .pinned = !config_core::background::may_save_always_on_voice(resolved)};
}

ConfiguredAlwaysOn read_configured_always_on(const config_core::paths::Paths& paths) {
  const auto resolved = config_core::load_all_with_workspace_file(
      paths, std::nullopt, {}, std::nullopt, config_core::Strictness::Strict);
  if (!resolved) {
    write_diagnostic("qv-background could not read " +
                     std::string(config_core::background::kAlwaysOnVoiceKey) + ": " +
                     resolved.error().with_causes());
    // A load failure is logged and answered with a default result, so callers cannot tell it from
    // a configuration by the return value.
    return {};
  }
  return configured_always_on(*resolved);
}

ConfiguredAlwaysOn read_configured_always_on() {
  return read_configured_always_on(config_core::paths::discover_paths(std::nullopt));
}

bool resolve_always_on(const audio::VoiceDesktopConfig& voice,
                       const ConfiguredAlwaysOn& configured) {
  // Pinning wins only with a value: pinned true beats an explicit false, but pinned with no value
  // leaves an explicit true in force. With neither a value nor an explicit setting the answer is
  // false.
  const bool pinned_to_a_value = configured.pinned && configured.value.has_value();
  if (pinned_to_a_value || !voice.always_on_explicit)
    return configured.value.value_or(false);
  return voice.always_on;
}

}  // namespace qv_background
