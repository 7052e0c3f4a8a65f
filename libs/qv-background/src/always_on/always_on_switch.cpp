/*
 * Holds the always-on voice setting behind a mutex and, on each flip, passes the new value to
 * voice input, then to the tray, then to the save. All three work from a copy taken under the
 * lock. A managed state is not flipped, so nothing is sent or saved for it.
 */
#include "qv_background/always_on/always_on_switch.hpp"

#include <optional>
#include <utility>

#include "config_core/background.hpp"
#include "qv_background/diagnostic.hpp"

namespace qv_background::always_on {

AlwaysOnSwitch::AlwaysOnSwitch(AlwaysOnState initial, VoiceCommandSink voice,
                               qv_base::Sender<tray::TrayUpdate> updates, SaveChoice save)
    : shared_(std::make_shared<Shared>()),
      voice_(std::move(voice)),
      updates_(std::move(updates)),
      save_(std::move(save)) {
  shared_->state = std::move(initial);
}

void AlwaysOnSwitch::toggle() const {
  std::optional<AlwaysOnState> flipped;
  {
    // Held only to flip and copy: voice input, the channel and the save may
    // each take their time.
    const std::scoped_lock lock(shared_->mutex);
    if (shared_->state.managed)
      return;
    shared_->state.enabled = !shared_->state.enabled;
    flipped = shared_->state;
  }
  voice_(audio::AudioEntryCommand::set_always_on(flipped->enabled));
  // A refused send is ignored: the flip stands and the save below still runs.
  [[maybe_unused]] const bool sent = updates_.send(
      tray::tray_update::AlwaysOnVoice{flipped->label, flipped->enabled, flipped->managed});
  // A failed save is only logged. The state in memory keeps the new value, so it can differ from
  // the file.
  if (auto saved = save_(flipped->enabled); !saved)
    write_diagnostic("qv-background could not save " +
                     std::string(config_core::background::kAlwaysOnVoiceKey) + ": " +
                     saved.error().with_causes());
}

AlwaysOnState AlwaysOnSwitch::state() const {
  const std::scoped_lock lock(shared_->mutex);
  return shared_->state;
}

}  // namespace qv_background::always_on
