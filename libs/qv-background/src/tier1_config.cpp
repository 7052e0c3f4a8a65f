#include "qv_background/tier1_config.hpp"

#include "command_line/option_table.hpp"
#include "qv_background/command_args.hpp"
#include "qv_background/hotkey_values.hpp"
#include "qv_base/text.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background {
namespace {

using command_line::OptionRule;
using command_line::ValueForm;
using qv_base::ErrorChain;

std::unexpected<ErrorChain> failure(std::string message) {
  return std::unexpected(ErrorChain(std::move(message)));
}

bool asks_for_help(std::span<const std::string> arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "-h" || argument == "--help")
      return true;
  }
  return false;
}

// A shortcut variable that is set, UTF-8 and not blank: its name and its
// value as written (the value is validated with the options' values at the
// end, and a refusal then names the variable).
struct HotkeyVariable {
  std::string_view name;
  std::string value;
};

// The first of `names` that is set, UTF-8 and not blank.
std::optional<HotkeyVariable> hotkey_variable(const EnvironmentLookup& environment,
                                              std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    std::optional<std::string> value = environment(name);
    if (value && qv_base::is_valid_utf8(*value) && !qv_base::trim_unicode(*value).empty())
      return HotkeyVariable{name, std::move(*value)};
  }
  return std::nullopt;
}

// Which variable each shortcut was read from; none where it is the default.
// An option that replaces one was validated when it was read, so only a
// variable's value can still be refused at the end.
struct HotkeySources {
  std::string_view coding;
  std::string_view chat;
  std::string_view hold_to_talk;
};

struct FromEnvironment {
  Tier1Config config;
  HotkeySources sources;
};

SettingResult<FromEnvironment> from_environment(const EnvironmentLookup& environment) {
  FromEnvironment read;
  Tier1Config& config = read.config;
  if (auto coding =
          hotkey_variable(environment, {"QV_BACKGROUND_CODING_HOTKEY", "QV_BACKGROUND_HOTKEY"})) {
    config.coding_hotkey = std::move(coding->value);
    read.sources.coding = coding->name;
  }
  if (auto chat = hotkey_variable(environment, {"QV_BACKGROUND_CHAT_HOTKEY"})) {
    config.chat_hotkey = std::move(chat->value);
    read.sources.chat = chat->name;
  }
  config.voice = QV_TRY(audio::VoiceDesktopConfig::from_lookup(environment));
  if (auto hold = hotkey_variable(environment, {"QV_BACKGROUND_HOLD_TO_TALK_HOTKEY"}))
    read.sources.hold_to_talk = hold->name;
  config.tray = QV_TRY(tray_settings_from_lookup(environment));
  return read;
}

// How one argument matched an option: the rule, and the value of its "="
// form when it was written that way.
struct Match {
  const OptionRule* rule;
  std::optional<std::string> equals_value;
};

std::optional<Match> match_option(std::string_view argument) {
  for (const OptionRule& rule : command_line::option_table()) {
    const bool takes_bare = rule.form != ValueForm::EqualsOnly;
    const bool takes_equals = rule.form == ValueForm::NoneOrEquals ||
                              rule.form == ValueForm::EqualsOnly ||
                              rule.form == ValueForm::NextOrEquals;
    if (argument == rule.name && takes_bare)
      return Match{&rule, std::nullopt};
    if (takes_equals && argument.size() > rule.name.size() && argument.starts_with(rule.name) &&
        argument[rule.name.size()] == '=') {
      return Match{&rule, std::string(argument.substr(rule.name.size() + 1))};
    }
  }
  return std::nullopt;
}

// Phase 5: each shortcut names one, and no two the same. A refused
// variable is named, since nothing on the command line points at it.
SettingResult<void> check_hotkeys(Tier1Config& config, const HotkeySources& sources) {
  const struct {
    std::string& value;
    std::string_view source;
  } shortcuts[] = {
      {config.coding_hotkey, sources.coding},
      {config.chat_hotkey, sources.chat},
      {config.voice.hold_to_talk_hotkey, sources.hold_to_talk},
  };
  for (const auto& shortcut : shortcuts) {
    auto valid = validate_hotkey_value(shortcut.value);
    if (!valid && !shortcut.source.empty())
      return std::unexpected(
          valid.error().context(std::string(shortcut.source) + " names no usable shortcut"));
    shortcut.value = QV_TRY(std::move(valid));
  }
  return ensure_distinct_hotkeys(config.coding_hotkey, config.chat_hotkey,
                                 config.voice.hold_to_talk_hotkey);
}

}  // namespace

SettingResult<Tier1Config> Tier1Config::from_args_and_env(std::span<const std::string> arguments) {
  return from_args_and_lookup(arguments, process_environment());
}

SettingResult<Tier1Config> Tier1Config::from_args_and_lookup(std::span<const std::string> arguments,
                                                             const EnvironmentLookup& environment) {
  const std::span<const std::string> options = arguments.empty() ? arguments : arguments.subspan(1);
  if (asks_for_help(options)) {
    Tier1Config help;
    help.mode = Tier1Mode::Help{};
    return help;
  }

  FromEnvironment read = QV_TRY(from_environment(environment));
  Tier1Config& config = read.config;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& argument = options[i];
    if (!qv_base::is_valid_utf8(argument))
      return failure("arguments must be valid UTF-8");
    const std::span<const std::string> rest = options.subspan(i + 1);
    if (argument == "install") {
      auto binary = QV_TRY(parse_install_args(rest));
      QV_TRY(config.set_mode(Tier1Mode::Install{std::move(binary)}));
      return std::move(config);
    }
    if (argument == "uninstall") {
      QV_TRY(ensure_no_command_args("uninstall", rest));
      QV_TRY(config.set_mode(Tier1Mode::Uninstall{}));
      return std::move(config);
    }

    const std::optional<Match> match = match_option(argument);
    if (!match)
      return failure("unsupported argument: " + argument);
    const OptionRule& rule = *match->rule;
    std::optional<std::string> value = match->equals_value;
    const bool from_next =
        !value && (rule.form == ValueForm::NextOrEquals || rule.form == ValueForm::NextOnly);
    if (from_next) {
      if (rest.empty())
        return failure(rule.missing_value_text());
      value = rest.front();
      ++i;
      if (rule.bytes == command_line::ValueBytes::Utf8 && !qv_base::is_valid_utf8(*value))
        return failure(rule.invalid_utf8_text());
    }
    QV_TRY(rule.apply(config, rule.name, value));
  }

  QV_TRY(check_hotkeys(config, read.sources));
  return std::move(config);
}

SettingResult<void> Tier1Config::set_mode(Tier1Mode new_mode) {
  if (!mode.is<Tier1Mode::Run>())
    return failure("only one Tier-1 runtime mode may be selected");
  mode = std::move(new_mode);
  return {};
}

SettingResult<qv_platform::hotkey::HotKey> Tier1Config::hold_to_talk_hotkey() const {
  return parse_hotkey_as("invalid hold-to-talk hotkey", voice.hold_to_talk_hotkey);
}

}  // namespace qv_background
