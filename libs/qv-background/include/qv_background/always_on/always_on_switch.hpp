#pragma once
// The always-on listening switch of the status-bar menu: one toggle flips
// the choice, tells voice input, updates the menu entry and saves the
// choice, unless configuration pins it.
//
//   AlwaysOnSwitch toggle(AlwaysOnState{"Belmor, please", false, false},
//                         [audio](AudioEntryCommand c) { audio.send(c); }, updates, save_choice);
//   toggle.toggle();   // on: command 1, an AlwaysOnVoice update, the choice saved

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qv_background/audio/audio_entry.hpp"
#include "qv_background/tray/tray_update.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background::always_on {

struct AlwaysOnState {
  // The leader phrase the menu entry names.
  std::string label;
  // Always-on listening is on.
  bool enabled = false;
  // Configuration pins the choice: the menu cannot change it.
  bool managed = false;
  friend bool operator==(const AlwaysOnState&, const AlwaysOnState&) = default;
};

// Where voice input takes its commands (the audio-entry controller).
using VoiceCommandSink = std::function<void(audio::AudioEntryCommand)>;
// Saves a new choice (save_choice of listener.hpp).
using SaveChoice = std::function<std::expected<void, qv_base::ErrorChain>(bool enabled)>;

class AlwaysOnSwitch {
 public:
  AlwaysOnSwitch(AlwaysOnState initial, VoiceCommandSink voice,
                 qv_base::Sender<tray::TrayUpdate> updates, SaveChoice save);

  // The user chose the menu entry. Managed: nothing happens. Otherwise the
  // choice flips, then, with the state no longer locked, voice input gets
  // the new value, the menu an AlwaysOnVoice update (a closed channel is
  // ignored), and the choice is saved; a failed save is the diagnostic
  // "qv-background could not save background.always-on-voice: <error>" and
  // the new value stays in effect for this run.
  void toggle() const;

  [[nodiscard]] AlwaysOnState state() const;

 private:
  struct Shared {
    std::mutex mutex;
    AlwaysOnState state;
  };

  std::shared_ptr<Shared> shared_;
  VoiceCommandSink voice_;
  qv_base::Sender<tray::TrayUpdate> updates_;
  SaveChoice save_;
};

}  // namespace qv_background::always_on
