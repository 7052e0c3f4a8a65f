#pragma once
// The status-bar settings the command line and the environment give the
// status-bar item.

#include <optional>

#include "qv_background/environment.hpp"

namespace qv_background {

struct TraySettings {
  // Tokens per second that count as on target; absent means the daemon's
  // own target applies, and 0 turns grading off.
  std::optional<double> target_tokens_per_sec;
  bool animation = true;

  friend bool operator==(const TraySettings&, const TraySettings&) = default;
};

// The defaults with QV_BACKGROUND_TRAY_ANIMATION (a boolean) and
// QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC (a rate) applied. A variable that
// is unset, not UTF-8 or blank keeps the default; one that does not parse
// fails under the variable's name.
[[nodiscard]] SettingResult<TraySettings> tray_settings_from_env();
[[nodiscard]] SettingResult<TraySettings> tray_settings_from_lookup(
    const EnvironmentLookup& lookup);

}  // namespace qv_background
