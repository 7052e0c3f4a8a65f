#pragma once
// Every change of the launcher's visibility: shown with a short fade and
// scale, hidden with one or at once, brought back to a consistent hidden
// state after a failed show. Each operation builds its request under the
// launcher animation lock (launcher_animation_state.hpp), releases it, and
// then changes the window; a completion timer on the UI loop finishes the
// transition unless a newer request came first.
//
//   show_launcher(window, launcher_visible, animation, LauncherActivation::activate);
//   ...
//   hide_launcher(window, launcher_visible, animation);   // fades out over 100 ms
//
// Everything here runs on the UI thread; other threads post (the post_*
// forms below). The window is held strongly only for the call: the
// completion timers keep a weak handle and do nothing once it is gone.

#include <expected>
#include <memory>
#include <string>

#include "qv_background/app_shell/launcher_animation_state.hpp"
#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/error_chain.hpp"

#include "qv_platform/ui/event_loop.hpp"

namespace qv_background {

using SharedLauncherWindow = std::shared_ptr<generated_LauncherWindow::LauncherWindow>;

// Whether showing the launcher also brings it forward: placed on its first
// activation, made a floating panel on every desktop, and activated.
enum class LauncherActivation : bool { leave_inactive, activate };

// Shows the launcher with the show transition, whatever the phase (a
// running hide is interrupted). A window that cannot be shown is brought
// back to hidden and gives "failed to show launcher window" with the
// toolkit's error as cause; the caller reports it.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> show_launcher(
    const SharedLauncherWindow& window, const LauncherVisibleFlag& launcher_visible,
    const SharedLauncherAnimation& animation, LauncherActivation activate);

// Fades the launcher out (showing or shown), hides it at once (hiding), or
// only clears the visible flag (hidden). A failure, "failed to hide launcher
// window", is written as a diagnostic line and returned.
std::expected<void, qv_base::ErrorChain> hide_launcher(const SharedLauncherWindow& window,
                                                       const LauncherVisibleFlag& launcher_visible,
                                                       const SharedLauncherAnimation& animation);

// As hide_launcher, always without a transition.
std::expected<void, qv_base::ErrorChain> hide_launcher_immediately(
    const SharedLauncherWindow& window, const LauncherVisibleFlag& launcher_visible,
    const SharedLauncherAnimation& animation);

// Forces the hidden state after a failed show; a failure is written as a
// diagnostic line and returned.
std::expected<void, qv_base::ErrorChain> recover_hidden_after_animation_error(
    const SharedLauncherWindow& window, const LauncherVisibleFlag& launcher_visible,
    const SharedLauncherAnimation& animation);

// Applies one request: stores its target into the visible flag, then plays
// it on the window and starts its completion timer. The show's activation
// places the window once and applies the native panel settings.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> apply_launcher_animation_effect(
    const SharedLauncherWindow& window, const LauncherVisibleFlag& launcher_visible,
    const SharedLauncherAnimation& animation, const LauncherAnimationRequest& request,
    LauncherActivation activate);

// The posted forms, for threads other than the UI thread. `loop` posts to
// the launcher window's event loop and `window` is a handle made on the UI
// thread. Each answers false, queuing nothing, once the loop is gone.

// Hides the launcher on the UI thread while the window still exists.
[[nodiscard]] bool post_hide_launcher(const qv_platform::ui::LoopPoster& loop,
                                      WeakLauncherWindow window,
                                      LauncherVisibleFlag launcher_visible,
                                      SharedLauncherAnimation animation);

// The reply of a posted request: success, the error, or "launcher window was
// dropped" when the window no longer existed.
using LauncherRequestReply = std::expected<void, qv_base::ErrorChain>;
inline constexpr std::string_view kLauncherWindowDropped = "launcher window was dropped";

// Shows the launcher on the UI thread, with activation unless the caller's
// launcher asks to be shown without (LauncherController::activate_on_show),
// and sends the outcome to `reply`.
[[nodiscard]] bool post_show_launcher_request(
    const qv_platform::ui::LoopPoster& loop, WeakLauncherWindow window,
    LauncherVisibleFlag launcher_visible, SharedLauncherAnimation animation,
    qv_base::Sender<LauncherRequestReply> reply,
    LauncherActivation activate = LauncherActivation::activate);
// Hides the launcher at once on the UI thread and sends the outcome to
// `reply`.
[[nodiscard]] bool post_hide_launcher_immediately_request(
    const qv_platform::ui::LoopPoster& loop, WeakLauncherWindow window,
    LauncherVisibleFlag launcher_visible, SharedLauncherAnimation animation,
    qv_base::Sender<LauncherRequestReply> reply);

}  // namespace qv_background
