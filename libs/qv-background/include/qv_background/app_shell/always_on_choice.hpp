#pragma once
// Whether voice input starts with always-on listening. The option and its
// variable decide, except that the layered configuration's
// "background.always-on-voice" decides when a more authoritative scope pins
// it, and when neither option nor variable said anything.
//
//   const ConfiguredAlwaysOn configured = read_configured_always_on();
//   voice.always_on = resolve_always_on(config.voice, configured);

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "config_core/load.hpp"
#include "config_core/paths.hpp"
#include "qv_background/audio/voice_settings.hpp"

namespace qv_background {

// What the configuration says of always-on listening.
struct ConfiguredAlwaysOn {
  std::optional<bool> value;  // none when unset or not a boolean
  bool pinned = false;        // a user-scope write of the key would be refused

  friend bool operator==(const ConfiguredAlwaysOn&, const ConfiguredAlwaysOn&) = default;
};

[[nodiscard]] ConfiguredAlwaysOn configured_always_on(const config_core::Resolved& resolved);

// Loads the files at `paths` strictly, so that a broken file is reported
// rather than passed over. A failed load is the diagnostic "qv-background
// could not read background.always-on-voice: <error>" and counts as
// nothing configured.
[[nodiscard]] ConfiguredAlwaysOn read_configured_always_on(const config_core::paths::Paths& paths);
// The same over the discovered system and user files (no repository).
[[nodiscard]] ConfiguredAlwaysOn read_configured_always_on();

[[nodiscard]] bool resolve_always_on(const audio::VoiceDesktopConfig& voice,
                                     const ConfiguredAlwaysOn& configured);

}  // namespace qv_background
