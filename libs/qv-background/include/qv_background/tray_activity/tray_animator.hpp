#pragma once
// Drives the status-bar icon while the agents' activity is known: keeps the
// latest snapshot, follows its activity state as snapshots arrive and time
// passes, and says when the next frame is due. Lives on the event-loop
// thread inside the tray model.
//
//   TrayAnimator animator(/*animation=*/settings.animation);
//   animator.set_activity(snapshot, now_ms);
//   if (auto frame = animator.frame(now_ms, style)) {
//     show(frame->icon, frame->tooltip);
//     if (frame->next_frame_in) start_timer(*frame->next_frame_in);
//   }

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "qv_background/tray/activity_icon.hpp"
#include "qv_background/tray/activity_snapshot.hpp"
#include "qv_background/tray/activity_state.hpp"
#include "qv_background/tray/icon_canvas.hpp"

namespace qv_background::tray_activity {

// A pulsing icon redraws at about twelve frames a second.
inline constexpr std::chrono::milliseconds kPulseFrameInterval{83};

struct AnimatorFrame {
  tray::IconPixels icon;
  std::string tooltip;
  // When the picture next changes by itself; none: only a new snapshot
  // changes it.
  std::optional<std::chrono::milliseconds> next_frame_in;
  friend bool operator==(const AnimatorFrame&, const AnimatorFrame&) = default;
};

class TrayAnimator {
 public:
  // `animation` off keeps the icon still: it then changes only with
  // snapshots and when an idle state moves on (at two and ten minutes).
  explicit TrayAnimator(bool animation) : animation_(animation) {}

  // Keeps `snapshot` (none: activity is unknown) and classifies it at
  // `now_ms`, wall-clock milliseconds since the Unix epoch. True when the
  // activity state changed; a change restarts the pulse.
  bool set_activity(std::optional<tray::ActivitySnapshot> snapshot, std::uint64_t now_ms);

  // The icon in `style` (its phase is set here), the tooltip and the delay
  // to the next frame, at `now_ms`; nothing while no snapshot is held (the
  // caller then shows the static icon). Idle states move on with time here.
  [[nodiscard]] std::optional<AnimatorFrame> frame(std::uint64_t now_ms, tray::IconStyle style);

  [[nodiscard]] const std::optional<tray::ActivitySnapshot>& snapshot() const { return snapshot_; }
  // None while no snapshot is held.
  [[nodiscard]] std::optional<tray::ActivityState> state() const { return state_; }
  // When the current state was entered (0 before any).
  [[nodiscard]] std::uint64_t state_since_ms() const { return state_since_ms_; }
  [[nodiscard]] bool animation() const { return animation_; }

 private:
  // Records `state` as entered at `now_ms` when it differs; true if it did.
  bool enter(std::optional<tray::ActivityState> state, std::uint64_t now_ms);
  [[nodiscard]] double pulse_phase(std::chrono::milliseconds period, std::uint64_t now_ms) const;

  std::optional<tray::ActivitySnapshot> snapshot_;
  bool animation_;
  std::optional<tray::ActivityState> state_;
  std::uint64_t state_since_ms_ = 0;
};

}  // namespace qv_background::tray_activity
