/*
 * Reads the tray's animation switch and target token rate from environment variables. A variable
 * that `meaningful` rejects leaves its field as TraySettings initialises it, while one with real
 * content that does not parse fails the whole call. tray_settings_from_env runs the same code over
 * the process environment.
 */
#include "qv_background/tray_settings.hpp"

#include "qv_background/audio/voice_settings.hpp"
#include "qv_background/tray_activity/target_rate.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background {
namespace {

constexpr std::string_view kAnimationVariable = "QV_BACKGROUND_TRAY_ANIMATION";
constexpr std::string_view kTargetVariable = "QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC";

// The variable's value when it is set, UTF-8 and not blank: the status-bar
// variables treat anything else as unset.
std::optional<std::string> meaningful(const EnvironmentLookup& lookup, std::string_view name) {
  std::optional<std::string> value = lookup(name);
  // Trimming serves the blank test alone: the value is returned as it was set, surrounding spaces
  // included, and the parsers receive it that way.
  if (!value || !qv_base::is_valid_utf8(*value) || qv_base::trim_unicode(*value).empty())
    return std::nullopt;
  return value;
}

}  // namespace

SettingResult<TraySettings> tray_settings_from_env() {
  return tray_settings_from_lookup(process_environment());
}

SettingResult<TraySettings> tray_settings_from_lookup(const EnvironmentLookup& lookup) {
  TraySettings settings;
  // QV_TRY returns the parser's error at once, so the target variable is not looked at after a bad
  // animation value.
  if (const auto animation = meaningful(lookup, kAnimationVariable))
    settings.animation = QV_TRY(audio::parse_bool(kAnimationVariable, *animation));
  if (const auto target = meaningful(lookup, kTargetVariable))
    settings.target_tokens_per_sec =
        QV_TRY(tray_activity::parse_target_tokens_per_sec(kTargetVariable, *target));
  return settings;
}

}  // namespace qv_background
