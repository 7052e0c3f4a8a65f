#pragma once
// What the status-bar item shows, as a value: it changes only by applying
// TrayUpdate messages, and renders to one frame (icon, tooltip, when to
// draw the next) at a given wall-clock millisecond.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qv_background/audio/audio_entry_event.hpp"
#include "qv_background/tray/tray_menu.hpp"
#include "qv_background/tray/tray_update.hpp"
#include "qv_background/tray_activity/tray_animator.hpp"
#include "qv_background/tray_feedback/feedback_entry.hpp"
#include "qv_background/tray_settings.hpp"
#include "qv_base/clock.hpp"

namespace qv_background::tray {

// One picture of the item.
struct RenderedFrame {
  // Rows from the top, 4 bytes a pixel, red first, alpha straight.
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The system tints the icon to suit the menu bar.
  bool is_template = false;
  std::string tooltip;
  // None: no further frame until something changes.
  std::optional<std::chrono::milliseconds> next_frame_delay;

  // Exactly 4 × width × height bytes.
  [[nodiscard]] bool well_formed() const;
};

// The always-on listening entry as the last update described it; no label:
// no entry.
using AlwaysOnEntry = tray_update::AlwaysOnVoice;

class TrayModel {
 public:
  // The side of the square icon, in pixels.
  static constexpr std::uint32_t kIconSize = 44;

  // No activity, no feedback, no always-on entry, voice input idle.
  TrayModel(const TraySettings& settings, bool dark);

  void apply(TrayUpdate update, std::uint64_t now_ms);
  // The static icon while no activity is known, the animator's frame with
  // the voice-state badge over it otherwise.
  [[nodiscard]] RenderedFrame render(std::uint64_t now_ms);
  // The variable menu sections the model asks for now.
  [[nodiscard]] TrayMenuSections menu_sections() const;

  [[nodiscard]] bool dark() const { return dark_; }
  [[nodiscard]] audio::AudioEntryState audio_state() const { return audio_state_; }
  [[nodiscard]] const AlwaysOnEntry& always_on() const { return always_on_; }
  [[nodiscard]] const tray_activity::TrayAnimator& animator() const { return animator_; }

 private:
  std::optional<double> target_override_;
  tray_activity::TrayAnimator animator_;
  std::vector<tray_feedback::FeedbackEntry> feedback_;
  AlwaysOnEntry always_on_;
  std::uint32_t icon_size_ = kIconSize;
  bool dark_ = false;
  audio::AudioEntryState audio_state_ = audio::AudioEntryState::Idle;
};

// Whole milliseconds of `clock`'s calendar time since the Unix epoch; 0
// before it.
[[nodiscard]] std::uint64_t wall_clock_ms(const qv_base::Clock& clock);

}  // namespace qv_background::tray
