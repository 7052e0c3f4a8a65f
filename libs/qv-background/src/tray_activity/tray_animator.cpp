/*
 * Turns the latest activity snapshot into icon frames and says when the next one is due.
 * set_activity stores a snapshot and frame draws it for a given time; both classify it and pass
 * the result to enter, which records when the state began. The pulse is timed from that moment.
 */
#include "qv_background/tray_activity/tray_animator.hpp"

#include "qv_background/tray_activity/classification.hpp"
#include "qv_background/tray_activity/tooltip.hpp"

namespace qv_background::tray_activity {

// An unchanged state keeps its start time, so repeated snapshots do not restart the pulse.
bool TrayAnimator::enter(std::optional<tray::ActivityState> state, std::uint64_t now_ms) {
  if (state == state_)
    return false;
  state_ = state;
  state_since_ms_ = now_ms;
  return true;
}

bool TrayAnimator::set_activity(std::optional<tray::ActivitySnapshot> snapshot,
                                std::uint64_t now_ms) {
  snapshot_ = std::move(snapshot);
  if (!snapshot_)
    return enter(std::nullopt, now_ms);
  return enter(classify_activity(*snapshot_, now_ms), now_ms);
}

double TrayAnimator::pulse_phase(std::chrono::milliseconds period, std::uint64_t now_ms) const {
  // A clock that has stepped back counts as no time elapsed, not as a wrapped unsigned value.
  const std::uint64_t elapsed = now_ms > state_since_ms_ ? now_ms - state_since_ms_ : 0;
  const auto period_ms = static_cast<std::uint64_t>(period.count());
  // Lies from 0 up to but not including 1: 3100 ms into a 1500 ms period leaves 100, about 0.07.
  // The period must not be zero.
  return static_cast<double>(elapsed % period_ms) / static_cast<double>(period_ms);
}

std::optional<AnimatorFrame> TrayAnimator::frame(std::uint64_t now_ms, tray::IconStyle style) {
  if (!snapshot_)
    return std::nullopt;
  // Classified again because idle states change with time alone.
  const tray::ActivityState state = classify_activity(*snapshot_, now_ms);
  // Must precede pulse_phase, which reads the start time set here.
  enter(state, now_ms);

  style.phase = 0;
  std::optional<std::chrono::milliseconds> next_frame_in;
  const std::optional<std::chrono::milliseconds> period = pulse_period(state);
  if (animation_ && period) {
    style.phase = pulse_phase(*period, now_ms);
    next_frame_in = kPulseFrameInterval;
  } else if (snapshot_->active_agents == 0) {
    // Without a pulse, an idle icon wakes just at the next tier: idle for 130 s, it waits 470 s
    // for the 600 s limit.
    if (const std::optional<std::chrono::milliseconds> idle = idle_time(*snapshot_, now_ms))
      next_frame_in = until_next_idle_boundary(*idle);
  }
  return AnimatorFrame{.icon = tray::render_activity_icon(*snapshot_, state, style),
                       .tooltip = format_tooltip(*snapshot_, state),
                       .next_frame_in = next_frame_in};
}

}  // namespace qv_background::tray_activity
