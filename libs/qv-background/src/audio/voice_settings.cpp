/*
 * Builds the voice configuration from environment variables, starting from the defaults and
 * letting each variable that is set change its own part. A table pairs each name with a function
 * that parses the value and stores it; from_lookup walks that table, so from_env differs only in
 * where values come from. Unset values and values that are not UTF-8 are passed over, while the
 * first one its rule refuses ends the load with an error naming the problem. The parsers keep no
 * state and take the variable's name only for their messages.
 */
#include "qv_background/audio/voice_settings.hpp"

#include "qv_background/number_values.hpp"
#include "qv_base/decimal.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background::audio {
namespace {

using qv_base::ErrorChain;

// Must stay in lower case, because parse_bool lowers the input before comparing.
constexpr std::string_view kTrueWords[] = {"1", "true", "yes", "on"};
constexpr std::string_view kFalseWords[] = {"0", "false", "no", "off"};

// Surrounding blanks are dropped before parsing, so " 1500 " gives 1500. "0" is a valid number but
// is refused separately, and anything that does not parse as a whole number is reported with the
// expected unit.
SettingResult<std::uint64_t> parse_positive_count(std::string_view name, std::string_view value,
                                                  std::string_view unit) {
  const std::string_view trimmed = qv_base::trim_unicode(value);
  const auto count = qv_base::parse_unsigned_decimal_explained<std::uint64_t>(trimmed);
  if (!count) {
    return std::unexpected(
        not_a_count(name, "an integer number of " + std::string(unit), trimmed, count.error()));
  }
  if (*count == 0)
    return std::unexpected(ErrorChain(std::string(name) + " must be greater than zero"));
  return *count;
}

// The field is written only after the check, so a blank value leaves the earlier setting as it
// was.
SettingResult<void> set_trimmed(std::string& field, std::string_view value,
                                std::string_view empty_message) {
  const std::string_view trimmed = qv_base::trim_unicode(value);
  if (trimmed.empty())
    return std::unexpected(ErrorChain(std::string(empty_message)));
  field = trimmed;
  return {};
}

// One voice variable: how its value changes the configuration.
struct VariableRule {
  std::string_view name;
  // A plain function pointer, so the lambdas in the table must not capture anything; whatever they
  // need comes in as arguments.
  SettingResult<void> (*apply)(VoiceDesktopConfig& config, std::string_view name,
                               std::string_view value);
};

constexpr VariableRule kVariables[] = {
    {"QV_BACKGROUND_HOLD_TO_TALK_HOTKEY",
     [](VoiceDesktopConfig& config, std::string_view,
        std::string_view value) -> SettingResult<void> {
       // A blank hotkey is ignored and the default stays, whereas a blank leader or suffix is an
       // error.
       if (const std::string_view trimmed = qv_base::trim_unicode(value); !trimmed.empty())
         config.hold_to_talk_hotkey = trimmed;
       return {};
     }},
    {"QV_BACKGROUND_ALWAYS_ON_AUDIO",
     [](VoiceDesktopConfig& config, std::string_view name,
        std::string_view value) -> SettingResult<void> {
       // A bad value returns here, before always_on_explicit is set. The flag records that the
       // variable was given, so it becomes true for "off" as well as for "on".
       config.always_on = QV_TRY(parse_bool(name, value));
       config.always_on_explicit = true;
       return {};
     }},
    {"QV_BACKGROUND_VOICE_LEADER", [](VoiceDesktopConfig& config, std::string_view,
                                      std::string_view value) { return config.set_leader(value); }},
    {"QV_BACKGROUND_VOICE_LEADER_SUFFIX",
     [](VoiceDesktopConfig& config, std::string_view,
        std::string_view value) -> SettingResult<void> { return config.set_leader_suffix(value); }},
    {"QV_BACKGROUND_VOICE_SILENCE_TIMEOUT_MS",
     [](VoiceDesktopConfig& config, std::string_view name,
        std::string_view value) -> SettingResult<void> {
       config.silence_timeout_ms = QV_TRY(parse_millis(name, value));
       return {};
     }},
    {"QV_BACKGROUND_VOICE_MAX_CAPTURE_SECONDS",
     [](VoiceDesktopConfig& config, std::string_view name,
        std::string_view value) -> SettingResult<void> {
       config.max_capture_seconds = QV_TRY(parse_seconds(name, value));
       return {};
     }},
    {"QV_BACKGROUND_VOICE_MICROPHONE_DEVICE",
     [](VoiceDesktopConfig& config, std::string_view name,
        std::string_view value) -> SettingResult<void> {
       // Parsed in full before the assignment, so microphone never holds a half-read selection.
       config.microphone = QV_TRY(parse_audio_device_selection(name, value));
       return {};
     }},
    {"QV_BACKGROUND_VOICE_SAVE_AUDIO",
     [](VoiceDesktopConfig& config, std::string_view name,
        std::string_view value) -> SettingResult<void> {
       config.save_audio = QV_TRY(parse_bool(name, value));
       return {};
     }},
};

}  // namespace

SettingResult<VoiceDesktopConfig> VoiceDesktopConfig::from_env() {
  return from_lookup(process_environment());
}

SettingResult<VoiceDesktopConfig> VoiceDesktopConfig::from_lookup(const EnvironmentLookup& lookup) {
  VoiceDesktopConfig config;
  // Rules are applied in table order, so with two bad values the error is about the one listed
  // first.
  for (const VariableRule& variable : kVariables) {
    const std::optional<std::string> value = lookup(variable.name);
    // A value that is not UTF-8 cannot be what the user meant to set: it is
    // ignored rather than refused.
    if (!value || !qv_base::is_valid_utf8(*value))
      continue;
    // One refused value gives up the whole configuration: the caller gets the error and none of
    // the settings already applied.
    QV_TRY(variable.apply(config, variable.name, *value));
  }
  return config;
}

SettingResult<void> VoiceDesktopConfig::set_leader(std::string_view value) {
  return set_trimmed(leader, value, "voice leader must not be empty");
}

SettingResult<void> VoiceDesktopConfig::set_leader_suffix(std::string_view value) {
  return set_trimmed(leader_suffix, value, "voice leader suffix must not be empty");
}

SettingResult<bool> parse_bool(std::string_view name, std::string_view value) {
  // Trimming and lowering make " Yes " match "yes". The lowering covers ASCII letters only, which
  // is enough for the words in the two tables.
  const std::string word = qv_base::to_ascii_lower(qv_base::trim_unicode(value));
  for (const std::string_view yes : kTrueWords) {
    if (word == yes)
      return true;
  }
  // A word in neither table is an error and not false, so a typing mistake such as "ture" cannot
  // quietly switch a setting off. An empty value is refused in the same way.
  for (const std::string_view no : kFalseWords) {
    if (word == no)
      return false;
  }
  // The words --help lists are more than the two the message names.
  return std::unexpected(ErrorChain::caused_by(
      std::string(name) + " must be true or false",
      "got " + qv_base::quoted(qv_base::trim_unicode(value)) +
          "; one of 1, true, yes, on or 0, false, no, off is needed (any case)"));
}

SettingResult<std::uint64_t> parse_millis(std::string_view name, std::string_view value) {
  return parse_positive_count(name, value, "milliseconds");
}

SettingResult<std::uint64_t> parse_seconds(std::string_view name, std::string_view value) {
  return parse_positive_count(name, value, "seconds");
}

SettingResult<qv_voice::capture::AudioDeviceSelection> parse_audio_device_selection(
    std::string_view name, std::string_view value) {
  // The value is passed on as it came, without the trimming the other parsers do first.
  auto selection = qv_voice::capture::AudioDeviceSelection::from_str(value);
  if (!selection) {
    // The accepted forms are named in the message, and the selection's own complaint is kept as
    // the cause.
    return std::unexpected(ErrorChain::caused_by(
        std::string(name) + " must be default, id:<device-id>, or name:<device-name>",
        selection.error().display()));
  }
  return std::move(*selection);
}

}  // namespace qv_background::audio
