#pragma once
// Where the launcher's show and hide stand, shared by everything that shows
// or hides it: the UI thread's handlers, its completion timers and the
// closures other threads post. Each request advances the generation, and a
// transition's completion only takes effect while its generation is still
// the newest, so a hide pressed during a show (or a show during a hide)
// leaves the older completion nothing to do.
//
//   const LauncherAnimationRequest request = animation->begin_hide();   // under the lock
//   apply_launcher_animation_effect(..., request, ...);                 // after it
//   // ...the completion timer, 100 ms later:
//   if (animation->complete_hide(request.generation)) window_hide();
//
// The lock is held only while the state changes here, never while the
// window does: the window's handlers may start new requests.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace qv_background {

enum class LauncherPhase : std::uint8_t { hidden = 0, showing = 1, shown = 2, hiding = 3 };

// What applying a request does to the window.
enum class LauncherAnimationKind : std::uint8_t { none, show, hide_animated, hide_at_once };

// One show or hide, built under the lock and applied after it is released.
struct LauncherAnimationRequest {
  LauncherAnimationKind kind = LauncherAnimationKind::none;
  // How long the window's bindings take to reach the end values.
  std::chrono::milliseconds transition{0};
  // When set, a single-shot timer of this length completes the transition.
  std::optional<std::chrono::milliseconds> completion_delay;
  // The generation the request belongs to.
  std::uint64_t generation = 0;
  // Set without a transition before the window is shown (show only).
  float start_opacity = 1.0F;
  float start_scale = 1.0F;
  // What the window animates to.
  float end_opacity = 1.0F;
  float end_scale = 1.0F;
  // What the launcher-visible flag is set to before the window changes.
  bool target_visible = false;

  friend bool operator==(const LauncherAnimationRequest&,
                         const LauncherAnimationRequest&) = default;
};

// A row of the table of request shapes: the constants of one kind of
// request and the phase it leaves behind.
struct LauncherRequestShape {
  LauncherAnimationKind kind;
  bool target_visible;
  float start_opacity;
  float start_scale;
  float end_opacity;
  float end_scale;
  std::chrono::milliseconds transition;
  std::optional<std::chrono::milliseconds> completion_delay;
  LauncherPhase phase_after;
  // A request of kind none leaves the generation as it is.
  bool advances_generation;
};

// The shapes, indexed by LauncherAnimationKind. Rows whose values are not
// used (a hide's start values, none's everything) hold the resting 1.0.
inline constexpr std::array<LauncherRequestShape, 4> kLauncherRequestShapes = [] {
  using std::chrono::milliseconds;
  using enum LauncherAnimationKind;
  return std::array<LauncherRequestShape, 4>{{
      {none, false, 1.0F, 1.0F, 1.0F, 1.0F, milliseconds(0), std::nullopt, LauncherPhase::hidden,
       false},
      {show, true, 0.96F, 0.985F, 1.0F, 1.0F, milliseconds(80), milliseconds(80),
       LauncherPhase::showing, true},
      {hide_animated, false, 1.0F, 1.0F, 0.0F, 0.985F, milliseconds(100), milliseconds(100),
       LauncherPhase::hiding, true},
      {hide_at_once, false, 1.0F, 1.0F, 1.0F, 1.0F, milliseconds(0), std::nullopt,
       LauncherPhase::hidden, true},
  }};
}();

[[nodiscard]] constexpr const LauncherRequestShape& launcher_request_shape(
    LauncherAnimationKind kind) {
  return kLauncherRequestShapes[static_cast<std::size_t>(kind)];
}

// Generation and phase at one moment, for tests and diagnostics.
struct LauncherAnimationSnapshot {
  std::uint64_t generation = 0;
  LauncherPhase phase = LauncherPhase::hidden;

  friend bool operator==(const LauncherAnimationSnapshot&,
                         const LauncherAnimationSnapshot&) = default;
};

// Generation and phase behind the launcher animation mutex. Generation 0
// and hidden at construction. Any thread.
class LauncherAnimationState {
 public:
  LauncherAnimationState() = default;
  LauncherAnimationState(const LauncherAnimationState&) = delete;
  LauncherAnimationState& operator=(const LauncherAnimationState&) = delete;

  // The show row, whatever the phase: a show interrupts a running hide.
  [[nodiscard]] LauncherAnimationRequest begin_show();
  // By the phase found: showing or shown fade out, hiding hides at once,
  // hidden asks for nothing (and keeps the generation).
  [[nodiscard]] LauncherAnimationRequest begin_hide();
  // The status bar's toggle, decided and built under one lock: showing or
  // shown fade out, hidden or hiding show again.
  [[nodiscard]] LauncherAnimationRequest begin_toggle();
  // Hidden at once, whatever the phase: the immediate hide and the recovery
  // after a failed show.
  [[nodiscard]] LauncherAnimationRequest force_hidden();

  // The show's timer: true (and the phase becomes shown) when the phase is
  // still showing and `generation` still the newest.
  [[nodiscard]] bool complete_show(std::uint64_t generation);
  // The hide's timer: true (and the phase becomes hidden) when the phase is
  // still hiding and `generation` still the newest.
  [[nodiscard]] bool complete_hide(std::uint64_t generation);

  [[nodiscard]] LauncherAnimationSnapshot snapshot() const;

 private:
  // Moves to `kind`'s row and builds its request; the caller holds mutex_.
  LauncherAnimationRequest enter(LauncherAnimationKind kind);
  bool complete(LauncherPhase expected, LauncherPhase next, std::uint64_t generation);

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  LauncherPhase phase_ = LauncherPhase::hidden;
};

// The launcher animation state as the launcher's handlers share it.
using SharedLauncherAnimation = std::shared_ptr<LauncherAnimationState>;

}  // namespace qv_background
