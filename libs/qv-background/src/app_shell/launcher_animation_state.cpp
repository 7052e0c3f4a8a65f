/*
 * Tracks the launcher's show and hide animations as a phase and a generation number under one
 * mutex. The begin calls and force_hidden() choose a kind of animation, and enter() updates the
 * state and returns the request to play. When an animation ends, its generation is handed back to
 * a complete call, which changes the phase only if the request is still current.
 */
#include "qv_background/app_shell/launcher_animation_state.hpp"

#include <limits>

namespace qv_background {

// Every section under the lock only does arithmetic and cannot throw, so no
// holder can leave generation and phase half-changed for the next one.

LauncherAnimationRequest LauncherAnimationState::begin_show() {
  const std::lock_guard lock(mutex_);
  return enter(LauncherAnimationKind::show);
}

LauncherAnimationRequest LauncherAnimationState::begin_toggle() {
  const std::lock_guard lock(mutex_);
  // A launcher still on its way in counts as on screen, so a toggle during a show hides it and a
  // toggle during a hide shows it again.
  const bool on_screen = phase_ == LauncherPhase::showing || phase_ == LauncherPhase::shown;
  return enter(on_screen ? LauncherAnimationKind::hide_animated : LauncherAnimationKind::show);
}

LauncherAnimationRequest LauncherAnimationState::begin_hide() {
  const std::lock_guard lock(mutex_);
  // A second hide while one is playing cuts the animation short. When already hidden, the request
  // returned is of kind none.
  switch (phase_) {
    case LauncherPhase::showing:
    case LauncherPhase::shown:
      return enter(LauncherAnimationKind::hide_animated);
    case LauncherPhase::hiding:
      return enter(LauncherAnimationKind::hide_at_once);
    case LauncherPhase::hidden:
      break;
  }
  return enter(LauncherAnimationKind::none);
}

LauncherAnimationRequest LauncherAnimationState::force_hidden() {
  const std::lock_guard lock(mutex_);
  return enter(LauncherAnimationKind::hide_at_once);
}

// If a show was given generation 5 and a later request has moved the number to 6, complete_show(5)
// returns false and changes nothing.
bool LauncherAnimationState::complete_show(std::uint64_t generation) {
  return complete(LauncherPhase::showing, LauncherPhase::shown, generation);
}

bool LauncherAnimationState::complete_hide(std::uint64_t generation) {
  return complete(LauncherPhase::hiding, LauncherPhase::hidden, generation);
}

LauncherAnimationSnapshot LauncherAnimationState::snapshot() const {
  const std::lock_guard lock(mutex_);
  return {generation_, phase_};
}

// Takes no lock itself: the caller must hold mutex_, so that the phase, the generation and the
// returned request agree.
LauncherAnimationRequest LauncherAnimationState::enter(LauncherAnimationKind kind) {
  const LauncherRequestShape& shape = launcher_request_shape(kind);
  // Stops at the largest value instead of wrapping to 0, where numbers from old requests could
  // match again.
  if (shape.advances_generation && generation_ < std::numeric_limits<std::uint64_t>::max())
    ++generation_;
  phase_ = shape.phase_after;
  return {
      .kind = shape.kind,
      .transition = shape.transition,
      .completion_delay = shape.completion_delay,
      .generation = generation_,
      .start_opacity = shape.start_opacity,
      .start_scale = shape.start_scale,
      .end_opacity = shape.end_opacity,
      .end_scale = shape.end_scale,
      .target_visible = shape.target_visible,
  };
}

// Takes the lock itself, unlike enter(). Both phase and generation must match, so reporting the
// same completion twice succeeds only once: the first call has already moved the phase on.
bool LauncherAnimationState::complete(LauncherPhase expected, LauncherPhase next,
                                      std::uint64_t generation) {
  const std::lock_guard lock(mutex_);
  if (phase_ != expected || generation_ != generation)
    return false;
  phase_ = next;
  return true;
}

}  // namespace qv_background
