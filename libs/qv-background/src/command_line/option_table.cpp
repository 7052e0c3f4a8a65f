/*
 * Supplies the table that ties each option spelling and value form to a lambda writing into a
 * Tier1Config. Setting rows validate their text and assign a field; mode rows choose what the
 * program runs, mostly through config.set_mode. The rows that tune a diagnostic set the mode
 * themselves, because they may both select it and refine one already chosen. A row dereferences
 * its value unchecked only where its form promises one, so whoever applies a rule must honour the
 * form first.
 */
#include "command_line/option_table.hpp"

#include "qv_background/hotkey_values.hpp"
#include "qv_background/number_values.hpp"
#include "qv_background/tray_activity/target_rate.hpp"
#include "qv_base/try.hpp"

namespace qv_background::command_line {
namespace {

using qv_base::ErrorChain;
using Value = std::optional<std::string>;

// Shared by the X11 hotkey check and the ttfp measurement when no timeout option is given.
constexpr Millis kDefaultDiagnosticTimeout{5000};
constexpr std::size_t kDefaultTtfpCycles = 100;

SettingResult<void> cannot_combine(std::string_view option) {
  return std::unexpected(
      ErrorChain(std::string(option) + " cannot be combined with another diagnostic mode"));
}

// A sub-option of the ttfp measurement: it selects the measurement itself
// when no mode is chosen, and adjusts it when it is.
template <class Adjust>
SettingResult<void> adjust_ttfp(Tier1Config& config, std::string_view option, Adjust adjust) {
  // Run counts as no mode chosen. "--measure-ttfp-cycles 20" alone selects the measurement with 20
  // cycles and 5000 ms; a following "--measure-ttfp-timeout-ms 800" finds it already selected and
  // changes only the timeout, so the 20 cycles survive.
  if (config.mode.is<Tier1Mode::Run>())
    config.mode = Tier1Mode::MeasureTtfp{kDefaultTtfpCycles, kDefaultDiagnosticTimeout};
  // Points into config.mode, so adjust edits the chosen mode in place. Null means that a different
  // diagnostic was selected earlier, and config is then left as it was.
  auto* ttfp = config.mode.get_if<Tier1Mode::MeasureTtfp>();
  if (ttfp == nullptr)
    return cannot_combine(option);
  adjust(*ttfp);
  return {};
}

// The lambdas capture nothing, which lets them convert to the plain ApplyOption pointer and the
// table be constexpr. Rows may share a field: --hotkey and --coding-hotkey both set coding_hotkey,
// and the one applied last stands.
constexpr OptionRule kOptions[] = {
    {"--coding-hotkey", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view, const Value& value) -> SettingResult<void> {
       // A value that fails validation returns before the assignment, so the field keeps what it
       // held.
       config.coding_hotkey = QV_TRY(validate_hotkey_value(*value));
       return {};
     }},
    {"--hotkey", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view, const Value& value) -> SettingResult<void> {
       config.coding_hotkey = QV_TRY(validate_hotkey_value(*value));
       return {};
     }},
    {"--chat-hotkey", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view, const Value& value) -> SettingResult<void> {
       config.chat_hotkey = QV_TRY(validate_hotkey_value(*value));
       return {};
     }},
    {"--hold-to-talk-hotkey", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view, const Value& value) -> SettingResult<void> {
       config.voice.hold_to_talk_hotkey = QV_TRY(validate_hotkey_value(*value));
       return {};
     }},
    {"--always-on-audio", ValueForm::NoneOrEquals,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       // The bare option means true; only "--always-on-audio=<BOOL>" has text to parse.
       config.voice.always_on = value ? QV_TRY(audio::parse_bool(option, *value)) : true;
       // Set for false as well, so that "--always-on-audio=false" can be told from an option that
       // was not given.
       config.voice.always_on_explicit = true;
       return {};
     }},
    {"--voice-leader", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view, const Value& value) {
       return config.voice.set_leader(*value);
     }},
    {"--voice-leader-suffix", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view, const Value& value) {
       return config.voice.set_leader_suffix(*value);
     }},
    {"--voice-silence-timeout-ms", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       config.voice.silence_timeout_ms = QV_TRY(audio::parse_millis(option, *value));
       return {};
     }},
    {"--voice-max-capture-seconds", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       config.voice.max_capture_seconds = QV_TRY(audio::parse_seconds(option, *value));
       return {};
     }},
    {"--voice-microphone-device", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       config.voice.microphone = QV_TRY(audio::parse_audio_device_selection(option, *value));
       return {};
     }},
    {"--voice-save-audio", ValueForm::NoneOrEquals,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       config.voice.save_audio = value ? QV_TRY(audio::parse_bool(option, *value)) : true;
       return {};
     }},
    {"--no-voice-save-audio", ValueForm::None,
     [](Tier1Config& config, std::string_view, const Value&) -> SettingResult<void> {
       // Writes the same field as --voice-save-audio, so the later of the two decides.
       config.voice.save_audio = false;
       return {};
     }},
    {"--tray-animation", ValueForm::EqualsOnly,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       config.tray.animation = QV_TRY(audio::parse_bool(option, *value));
       return {};
     }},
    {"--no-tray-animation", ValueForm::None,
     [](Tier1Config& config, std::string_view, const Value&) -> SettingResult<void> {
       // The counterpart of "--tray-animation=false"; both write one field, and the one applied
       // last stands.
       config.tray.animation = false;
       return {};
     }},
    {"--tray-target-tokens-per-sec", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       config.tray.target_tokens_per_sec =
           QV_TRY(tray_activity::parse_target_tokens_per_sec(option, *value));
       return {};
     }},
    {"--verify-hotkey-x11", ValueForm::None,
     [](Tier1Config& config, std::string_view, const Value&) {
       return config.set_mode(Tier1Mode::VerifyHotkeyX11{kDefaultDiagnosticTimeout});
     }},
    {"--verify-hotkey-x11-timeout-ms", ValueForm::NextOnly,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       // Parsed ahead of the mode check, so a malformed number is reported even if the mode
       // conflicts too.
       const Millis timeout = QV_TRY(parse_duration_millis(option, *value, Millis{1}));
       // Allowed from Run, where it selects the check by itself, and from the check already
       // chosen, where it replaces the timeout: "--verify-hotkey-x11
       // --verify-hotkey-x11-timeout-ms 250" ends with 250 ms instead of 5000.
       if (!config.mode.is<Tier1Mode::Run>() && !config.mode.is<Tier1Mode::VerifyHotkeyX11>())
         return cannot_combine(option);
       config.mode = Tier1Mode::VerifyHotkeyX11{timeout};
       return {};
     }},
    {"--measure-idle-cpu-seconds", ValueForm::NextOnly,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       // The inclusive bound accepts a duration of exactly one second.
       const Seconds duration =
           QV_TRY(parse_duration_seconds(option, *value, Seconds{1}, MinimumBound::Inclusive));
       return config.set_mode(Tier1Mode::MeasureIdleCpu{duration});
     }},
    {"--measure-audio-footprint-seconds", ValueForm::NextOnly,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       const Seconds duration =
           QV_TRY(parse_duration_seconds(option, *value, Seconds{1}, MinimumBound::Inclusive));
       return config.set_mode(Tier1Mode::MeasureAudioFootprint{duration});
     }},
    {"--measure-ttfp", ValueForm::None,
     [](Tier1Config& config, std::string_view, const Value&) {
       return config.set_mode(
           Tier1Mode::MeasureTtfp{kDefaultTtfpCycles, kDefaultDiagnosticTimeout});
     }},
    {"--measure-ttfp-cycles", ValueForm::NextOnly,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       const std::size_t cycles = QV_TRY(parse_usize(option, *value, 1));
       // Capturing cycles by reference is fine because adjust_ttfp calls the lambda before it
       // returns and does not keep it.
       return adjust_ttfp(config, option,
                          [&](Tier1Mode::MeasureTtfp& ttfp) { ttfp.cycles = cycles; });
     }},
    {"--measure-ttfp-timeout-ms", ValueForm::NextOnly,
     [](Tier1Config& config, std::string_view option, const Value& value) -> SettingResult<void> {
       const Millis timeout = QV_TRY(parse_duration_millis(option, *value, Millis{1}));
       // Leaves the cycle count alone: given by itself, this option runs the default 100 cycles
       // with the new timeout.
       return adjust_ttfp(config, option,
                          [&](Tier1Mode::MeasureTtfp& ttfp) { ttfp.timeout = timeout; });
     }},
    {"--capture-visuals", ValueForm::NextOrEquals,
     [](Tier1Config& config, std::string_view, const Value& value) {
       return config.set_mode(Tier1Mode::CaptureVisuals{*value});
     },
     "--capture-visuals requires an output directory"},
    {"--capture-tray-gallery", ValueForm::NextOnly,
     [](Tier1Config& config, std::string_view, const Value& value) {
       // ValueBytes::Any below lets through an output path that is not valid UTF-8; the other rows
       // keep the Utf8 default.
       return config.set_mode(Tier1Mode::CaptureTrayGallery{*value});
     },
     "--capture-tray-gallery requires an output PNG path", ValueBytes::Any},
    {"--preview", ValueForm::NextOnly,
     [](Tier1Config& config, std::string_view, const Value& value) {
       return config.set_mode(Tier1Mode::Preview{*value});
     },
     "--preview requires a scenario slug"},
    {"--preview-notification", ValueForm::NextOnly,
     [](Tier1Config& config, std::string_view, const Value& value) {
       return config.set_mode(Tier1Mode::PreviewNotification{*value});
     },
     "--preview-notification requires a link"},
};

}  // namespace

// The span views an array of static storage, so it stays valid for as long as the program runs.
std::span<const OptionRule> option_table() {
  return kOptions;
}

}  // namespace qv_background::command_line
