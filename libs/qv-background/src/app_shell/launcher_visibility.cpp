/*
 * Turns requests to show or hide the launcher into changes of its window. The animation state
 * decides what a request amounts to and returns a description of it; one function then applies
 * that description by storing the visible flag, setting opacity and scale, showing or hiding the
 * window and starting a timer for the end of the transition. The timer carries the request's
 * generation, so it does nothing once a newer request has taken over. The post functions bring the
 * same operations onto the UI loop and hold the window weakly until they run.
 */
#include "qv_background/app_shell/launcher_visibility.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "qv_background/app_shell/launcher_placement.hpp"
#include "qv_background/app_shell/launcher_visuals.hpp"
#include "qv_background/diagnostic.hpp"
#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_platform/ui/event_loop.hpp"

namespace qv_background {

namespace {

using generated_LauncherWindow::LauncherWindow;
using qv_base::ErrorChain;
using Result = std::expected<void, ErrorChain>;

// The card's presentation: the window's bindings move opacity and scale to
// these values over `duration` (at once when it is 0).
void present(LauncherWindow& window, std::chrono::milliseconds duration, float opacity,
             float scale) {
  // The duration is set first so that the changes of opacity and scale after it already run with
  // the new value.
  auto& properties = window.properties();
  properties.launcher_animation_ms.set(duration);
  properties.launcher_opacity.set(opacity);
  properties.launcher_scale.set(scale);
}

// Full opacity and natural size without a transition. Hiding uses it too, so that a hidden window
// is not left faded or shrunk.
void present_at_rest(LauncherWindow& window) {
  present(window, std::chrono::milliseconds(0), 1.0F, 1.0F);
}

void report(std::string_view line_start, const ErrorChain& error) {
  write_diagnostic(std::string(line_start) + error.with_causes());
}

Result hide_toolkit_window(LauncherWindow& window) {
  if (const auto hidden = window.window().hide(); !hidden)
    return std::unexpected(
        ErrorChain::caused_by("failed to hide launcher window", hidden.error().message));
  return {};
}

// The end of a transition, on the UI loop: it takes effect only while the
// window exists and its request is still the newest.
void complete_show(const WeakLauncherWindow& weak, LauncherAnimationState& animation,
                   std::uint64_t generation) {
  // The window is tested first, so a timer that outlives the window leaves the animation state
  // alone.
  const SharedLauncherWindow window = weak.upgrade();
  if (window && animation.complete_show(generation))
    present_at_rest(*window);
}

void complete_hide(const WeakLauncherWindow& weak, LauncherAnimationState& animation,
                   std::uint64_t generation) {
  const SharedLauncherWindow window = weak.upgrade();
  // Suppose a hide of generation 4 is fading when a show takes over as generation 5. The hide's
  // timer still arrives with 4, is turned down here, and the window stays up.
  if (!window || !animation.complete_hide(generation))
    return;
  present_at_rest(*window);
  // Nobody waits for this hide any more; a refusal has nowhere to go.
  (void)hide_toolkit_window(*window);
}

void start_completion(const SharedLauncherWindow& window, const SharedLauncherAnimation& animation,
                      const LauncherAnimationRequest& request,
                      void (*complete)(const WeakLauncherWindow&, LauncherAnimationState&,
                                       std::uint64_t)) {
  // A request without a delay has no end to wait for, so no timer is started.
  if (!request.completion_delay)
    return;
  // The timer holds the window weakly, so a pending transition does not keep it alive. The
  // animation state is held strongly, and the generation is copied because the request itself may
  // be gone by then.
  window->window().loop().start_single_shot(
      *request.completion_delay,
      [weak = WeakLauncherWindow(window), animation, generation = request.generation, complete] {
        complete(weak, *animation, generation);
      });
}

// The first activation places the window; later ones keep where the person
// left it, whether or not that placement worked.
void place_once(LauncherWindow& window) {
  // This window property serves as the record that placement was tried, so the record lasts as
  // long as the window does.
  auto& placed = window.properties().backdrop_installed;
  if (placed.get())
    return;
  (void)place_launcher_window(window);
  placed.set(true);
}

// Shows the window at the start of its transition and then lets it run. An error can mean two
// things to the caller: if showing failed, the launcher has been put back to hidden; if a native
// setting was refused, the window is up and its transition goes on.
Result play_show(const SharedLauncherWindow& window, const LauncherVisibleFlag& launcher_visible,
                 const SharedLauncherAnimation& animation, const LauncherAnimationRequest& request,
                 LauncherActivation activate) {
  LauncherWindow& launcher = *window;
  // The starting look is set without a transition and before the window is shown, so the window
  // does not appear first with the values left from its last use.
  present(launcher, std::chrono::milliseconds(0), request.start_opacity, request.start_scale);
  // The flag and the animation state already say that the launcher is being shown. Recovery forces
  // both back to hidden; if that fails as well, it is reported there and the caller still gets the
  // original error.
  if (const auto shown = launcher.window().show(); !shown) {
    (void)recover_hidden_after_animation_error(window, launcher_visible, animation);
    return std::unexpected(
        ErrorChain::caused_by("failed to show launcher window", shown.error().message));
  }
  configure_launcher_visuals(launcher);
  // Stays a success when the launcher is shown inactive, since placement and native settings
  // belong to activation alone.
  Result native_settings;
  if (activate == LauncherActivation::activate) {
    place_once(launcher);
    native_settings = apply_native_launcher_settings(launcher);
  }
  // The window is up either way: let its transition run to rest before a
  // refused native setting is reported.
  present(launcher, request.transition, request.end_opacity, request.end_scale);
  start_completion(window, animation, request, complete_show);
  return native_settings;
}

}  // namespace

// Failures are returned without being written to the diagnostics, unlike those of the hide
// functions, so the caller has to deal with them.
Result show_launcher(const SharedLauncherWindow& window,
                     const LauncherVisibleFlag& launcher_visible,
                     const SharedLauncherAnimation& animation, LauncherActivation activate) {
  return apply_launcher_animation_effect(window, launcher_visible, animation,
                                         animation->begin_show(), activate);
}

// Lets the animation state choose between a fade and an immediate hide. A failure is both reported
// and returned, which is why callers may drop the result. With a fade, success means that the fade
// has started; the window itself is hidden later by the timer.
Result hide_launcher(const SharedLauncherWindow& window,
                     const LauncherVisibleFlag& launcher_visible,
                     const SharedLauncherAnimation& animation) {
  Result hidden =
      apply_launcher_animation_effect(window, launcher_visible, animation, animation->begin_hide(),
                                      LauncherActivation::leave_inactive);
  if (!hidden)
    report("qv-background failed to hide launcher window: ", hidden.error());
  return hidden;
}

// Uses the forced transition to hidden in place of the ordinary hide, so whatever was running is
// not waited for.
Result hide_launcher_immediately(const SharedLauncherWindow& window,
                                 const LauncherVisibleFlag& launcher_visible,
                                 const SharedLauncherAnimation& animation) {
  Result hidden = apply_launcher_animation_effect(window, launcher_visible, animation,
                                                  animation->force_hidden(),
                                                  LauncherActivation::leave_inactive);
  if (!hidden)
    report("qv-background failed to hide launcher window: ", hidden.error());
  return hidden;
}

// Brings flag, animation state and window back into agreement after a failed show. It does the
// same work as the immediate hide, but its report names the recovery.
Result recover_hidden_after_animation_error(const SharedLauncherWindow& window,
                                            const LauncherVisibleFlag& launcher_visible,
                                            const SharedLauncherAnimation& animation) {
  Result recovered = apply_launcher_animation_effect(window, launcher_visible, animation,
                                                     animation->force_hidden(),
                                                     LauncherActivation::leave_inactive);
  if (!recovered)
    report("qv-background failed to recover hidden launcher state: ", recovered.error());
  return recovered;
}

// Carries out a request that the animation state has already accepted. The state changes when the
// request is made, so a request that is created and not applied here would leave state and window
// apart.
Result apply_launcher_animation_effect(const SharedLauncherWindow& window,
                                       const LauncherVisibleFlag& launcher_visible,
                                       const SharedLauncherAnimation& animation,
                                       const LauncherAnimationRequest& request,
                                       LauncherActivation activate) {
  // Stored before the window is touched, so the flag tells what was asked for and not what is on
  // screen. During a fade it already has the hide's target while the window is still shown.
  launcher_visible->store(request.target_visible);
  switch (request.kind) {
    // The window needs no change, though the flag above has been stored all the same.
    case LauncherAnimationKind::none:
      return {};
    case LauncherAnimationKind::show:
      return play_show(window, launcher_visible, animation, request, activate);
    case LauncherAnimationKind::hide_animated:
      // The window stays shown while it fades; the completion hides it.
      present(*window, request.transition, request.end_opacity, request.end_scale);
      start_completion(window, animation, request, complete_hide);
      return {};
    case LauncherAnimationKind::hide_at_once:
      present_at_rest(*window);
      return hide_toolkit_window(*window);
  }
  return {};
}

// The result tells whether the loop took the task, not whether the hide worked. A window that is
// gone by the time the task runs leaves nothing to do.
bool post_hide_launcher(const qv_platform::ui::LoopPoster& loop, WeakLauncherWindow window,
                        LauncherVisibleFlag launcher_visible, SharedLauncherAnimation animation) {
  return loop.post([window = std::move(window), launcher_visible = std::move(launcher_visible),
                    animation = std::move(animation)] {
    if (const SharedLauncherWindow strong = window.upgrade())
      (void)hide_launcher(strong, launcher_visible, animation);
  });
}

namespace {

using LauncherOperation = Result (*)(const SharedLauncherWindow&, const LauncherVisibleFlag&,
                                     const SharedLauncherAnimation&);

// Runs an operation on the UI loop and sends its outcome back. Once the task runs, one reply goes
// out on either path, so a waiting caller is also answered when the window no longer exists. If
// the loop refuses the task, the return value is false and nothing is sent from here.
bool post_request(const qv_platform::ui::LoopPoster& loop, WeakLauncherWindow window,
                  LauncherVisibleFlag launcher_visible, SharedLauncherAnimation animation,
                  qv_base::Sender<LauncherRequestReply> reply, LauncherOperation operation) {
  return loop.post([window = std::move(window), launcher_visible = std::move(launcher_visible),
                    animation = std::move(animation), reply = std::move(reply), operation] {
    const SharedLauncherWindow strong = window.upgrade();
    if (!strong) {
      reply.send(std::unexpected(qv_base::ErrorChain(std::string(kLauncherWindowDropped))));
      return;
    }
    const Result done = operation(strong, launcher_visible, animation);
    reply.send(done ? LauncherRequestReply() : std::unexpected(done.error()));
  });
}

// This function and the next fix the activation argument, which gives both kinds of show the
// three-argument form that post_request stores as a plain function pointer.
Result show_activated(const SharedLauncherWindow& window,
                      const LauncherVisibleFlag& launcher_visible,
                      const SharedLauncherAnimation& animation) {
  return show_launcher(window, launcher_visible, animation, LauncherActivation::activate);
}

Result show_inactive(const SharedLauncherWindow& window,
                     const LauncherVisibleFlag& launcher_visible,
                     const SharedLauncherAnimation& animation) {
  return show_launcher(window, launcher_visible, animation, LauncherActivation::leave_inactive);
}

}  // namespace

bool post_show_launcher_request(const qv_platform::ui::LoopPoster& loop, WeakLauncherWindow window,
                                LauncherVisibleFlag launcher_visible,
                                SharedLauncherAnimation animation,
                                qv_base::Sender<LauncherRequestReply> reply,
                                LauncherActivation activate) {
  // The choice between the two kinds of show is made now, so the task carries a function and not
  // the activation value.
  return post_request(loop, std::move(window), std::move(launcher_visible), std::move(animation),
                      std::move(reply),
                      activate == LauncherActivation::activate ? show_activated : show_inactive);
}

// Skips the fade, so a successful reply means that the hide has been carried out and not merely
// begun.
bool post_hide_launcher_immediately_request(const qv_platform::ui::LoopPoster& loop,
                                            WeakLauncherWindow window,
                                            LauncherVisibleFlag launcher_visible,
                                            SharedLauncherAnimation animation,
                                            qv_base::Sender<LauncherRequestReply> reply) {
  return post_request(loop, std::move(window), std::move(launcher_visible), std::move(animation),
                      std::move(reply), hide_launcher_immediately);
}

}  // namespace qv_background
