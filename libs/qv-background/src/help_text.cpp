/*
 * Holds the whole command-line help as one string literal and hands out a view of it. Nothing is
 * assembled at run time: option names, environment variables and defaults are spelled out in the
 * text, so it does not follow a change made to them in code. Whoever changes a default, a variable
 * or an accepted form has to edit the matching entry here as well.
 */
#include "qv_background/help_text.hpp"

namespace qv_background {

// The view points into a literal with static storage, so it stays valid for the whole run and
// callers may keep it without copying. Nothing is allocated, which is why noexcept can hold.
std::string_view help_text() noexcept {
  // The custom delimiter lets the text contain double quotes and closing parentheses unescaped, as
  // in the "+" of the shortcut options; only a closing parenthesis followed by help and a double
  // quote would end it. The text starts directly after the opening parenthesis, so no blank line
  // is printed first, and it ends with a newline of its own. Spaces and line breaks are output
  // exactly as typed, so the column alignment must be kept by hand and the lines must not be
  // indented to match the code.
  return R"help(Quorvel Background Process: the resident launcher that owns the tray
icon and the global task-entry and voice shortcuts.

Usage:
  qv-background [OPTIONS]                  Run the launcher until quit
  qv-background [OPTIONS] <DIAGNOSTIC>     Run one diagnostic mode instead
  qv-background install [--binary <PATH>]  Register per-user login autostart
                                           (default: this executable)
  qv-background uninstall                  Remove per-user login autostart
  qv-background -h | --help                Print this help and exit

Shortcut options (<KEYS>: modifiers Cmd, Ctrl, Alt, Shift and one key joined by
"+", as in Cmd+Shift+Space; the three shortcuts must be distinct):
  --coding-hotkey <KEYS>, --hotkey <KEYS>
      Coding-task launcher. Env: QV_BACKGROUND_CODING_HOTKEY, then
      QV_BACKGROUND_HOTKEY. Default: Cmd+Shift+Space on macOS,
      Super+Shift+Space elsewhere.
  --chat-hotkey <KEYS>
      Web-chat launcher. Env: QV_BACKGROUND_CHAT_HOTKEY. Default:
      Cmd+Alt+Shift+Space on macOS, Super+Alt+Shift+Space elsewhere.
  --hold-to-talk-hotkey <KEYS>
      Hold-to-talk voice entry. Env: QV_BACKGROUND_HOLD_TO_TALK_HOTKEY.
      Default: Cmd+Alt+Space on macOS, Super+Alt+Space elsewhere.

Voice options (<BOOL> is true/false, yes/no, on/off or 1/0):
  --always-on-audio[=<BOOL>]
      Listen for the leader phrase continuously. Env:
      QV_BACKGROUND_ALWAYS_ON_AUDIO. Default: off.
  --voice-leader <WORD>
      Leader word. Env: QV_BACKGROUND_VOICE_LEADER. Default: Belmor.
  --voice-leader-suffix <WORD>
      Word after the leader. Env: QV_BACKGROUND_VOICE_LEADER_SUFFIX.
      Default: please.
  --voice-silence-timeout-ms <MS>
      Silence that ends a capture. Env:
      QV_BACKGROUND_VOICE_SILENCE_TIMEOUT_MS. Default: 1500.
  --voice-max-capture-seconds <SECONDS>
      Longest capture. Env: QV_BACKGROUND_VOICE_MAX_CAPTURE_SECONDS.
      Default: 120.
  --voice-microphone-device <DEVICE>
      default, id:<device-id> or name:<device-name>. Env:
      QV_BACKGROUND_VOICE_MICROPHONE_DEVICE. Default: default.
  --voice-save-audio[=<BOOL>], --no-voice-save-audio
      Keep captured audio. Env: QV_BACKGROUND_VOICE_SAVE_AUDIO. Default: on.

Tray options:
  --tray-animation=<BOOL>, --no-tray-animation
      Animate the tray icon. Env: QV_BACKGROUND_TRAY_ANIMATION. Default: on.
  --tray-target-tokens-per-sec <RATE>
      Target rate for activity grading; 0 turns grading off. Env:
      QV_BACKGROUND_TRAY_TARGET_TOKENS_PER_SEC. Default: the daemon's.

The shortcut, voice and tray options, --capture-visuals and install --binary
also accept --option=<VALUE>. The other diagnostic options take their value
as the next argument only.

Diagnostic modes (at most one):
  --verify-hotkey-x11 [--verify-hotkey-x11-timeout-ms <MS>]
      Synthesize the coding hotkey through X11 XTEST and wait for the
      launcher to show. Default timeout: 5000 ms.
  --measure-idle-cpu-seconds <SECONDS>
      Run the hidden launcher and report its idle CPU usage.
  --measure-audio-footprint-seconds <SECONDS>
      Report the memory and CPU cost of the voice-entry wiring.
  --measure-ttfp [--measure-ttfp-cycles <N>] [--measure-ttfp-timeout-ms <MS>]
      Measure hotkey-to-first-frame latency. Defaults: 100 cycles, 5000 ms.
  --capture-visuals <DIR>
      Render the visual review matrix to PNG files in DIR.
  --capture-tray-gallery <PNG>
      Render every tray activity state into one PNG sprite sheet.
  --preview <SCENARIO>
      Show the launcher with one visual review scenario applied.
  --preview-notification <LINK>
      Post a sample feedback-request notification that opens LINK.

Other environment:
  QV_BACKGROUND_APP_BIN  The Quorvel app executable that the tray's
                         "Open Quorvel" starts (set by the app).

-h or --help anywhere on the command line prints this help and exits 0,
ignoring every other argument.
)help";
}

}  // namespace qv_background
