#pragma once
// The whole start-up configuration of qv-background, from its command line
// and its QV_BACKGROUND_* environment:
//
//   const auto config = Tier1Config::from_args_and_env(arguments);
//   if (!config) { print "Error: " and the causes; exit 1 }
//   if (config->mode.is<Tier1Mode::Help>()) { print help_text(); exit 0 }
//
// An option wins over its variable, a variable over the built-in default,
// and a later option over an earlier one. The first problem met is the
// error; nothing is printed here.

#include <span>
#include <string>

#include "qv_background/audio/voice_settings.hpp"
#include "qv_background/environment.hpp"
#include "qv_background/tier1_mode.hpp"
#include "qv_background/tray_settings.hpp"
#include "qv_platform/hotkey.hpp"

namespace qv_background {

struct Tier1Config {
  std::string coding_hotkey = "Cmd+Shift+Space";
  std::string chat_hotkey = "Cmd+Alt+Shift+Space";
  audio::VoiceDesktopConfig voice;
  TraySettings tray;
  Tier1Mode mode;

  // `arguments` are the process's arguments as bytes, the program name
  // first (and skipped). In order:
  //  1. "-h" or "--help" anywhere gives the defaults with mode Help, before
  //     anything else is read;
  //  2. the environment: the shortcut variables, the voice settings and the
  //     status-bar settings;
  //  3. the options, left to right; `install` and `uninstall` end the line
  //     and return at once (so the shortcuts are not checked for them);
  //  4. the shortcuts are validated, stored trimmed and checked distinct.
  [[nodiscard]] static SettingResult<Tier1Config> from_args_and_env(
      std::span<const std::string> arguments);
  [[nodiscard]] static SettingResult<Tier1Config> from_args_and_lookup(
      std::span<const std::string> arguments, const EnvironmentLookup& environment);

  // Stores `mode` when none is chosen yet (the mode is Run); otherwise keeps
  // the earlier one and fails with "only one Tier-1 runtime mode may be
  // selected".
  SettingResult<void> set_mode(Tier1Mode new_mode);

  // The hold-to-talk shortcut, or "invalid hold-to-talk hotkey '<text>'"
  // caused by the parser's reason.
  [[nodiscard]] SettingResult<qv_platform::hotkey::HotKey> hold_to_talk_hotkey() const;

  friend bool operator==(const Tier1Config&, const Tier1Config&) = default;
};

}  // namespace qv_background
