#pragma once
// What worker threads tell the status bar. They never touch the item
// itself: each message travels on a channel to the event-loop thread, where
// it is applied and the item redrawn.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv_background/audio/audio_entry.hpp"
#include "qv_background/tray/activity_snapshot.hpp"
#include "qv_background/tray_feedback/feedback_entry.hpp"

namespace qv_background::tray {

namespace tray_update {
// A change of the voice-input state.
struct AudioState {
  audio::AudioEntryState state = audio::AudioEntryState::Idle;
  friend bool operator==(const AudioState&, const AudioState&) = default;
};
// The activity feed's latest figures; none: no activity information.
struct Activity {
  std::optional<ActivitySnapshot> snapshot;
  friend bool operator==(const Activity&, const Activity&) = default;
};
struct Appearance {
  bool dark = false;
  friend bool operator==(const Appearance&, const Appearance&) = default;
};
// The complete current list of feedback requests.
struct Feedback {
  std::vector<tray_feedback::FeedbackEntry> entries;
  friend bool operator==(const Feedback&, const Feedback&) = default;
};
// The always-on listening item; `label` is the leader phrase.
struct AlwaysOnVoice {
  std::optional<std::string> label;
  bool checked = false;
  bool managed = false;
  friend bool operator==(const AlwaysOnVoice&, const AlwaysOnVoice&) = default;
};
}  // namespace tray_update

using TrayUpdate =
    std::variant<tray_update::AudioState, tray_update::Activity, tray_update::Appearance,
                 tray_update::Feedback, tray_update::AlwaysOnVoice>;

}  // namespace qv_background::tray
