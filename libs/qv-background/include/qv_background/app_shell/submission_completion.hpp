#pragma once
// The end of a submission, on the UI thread: the launch's result goes into
// the view model and the window, and a launched task hides the launcher.
// The submission worker posts it to the UI loop; an inline submission calls
// it directly.
//
//   poster.post([=] { complete_submission(result, view_model, window, visible, animation); });
//
// A completion whose window is gone (or that runs off the UI thread)
// changes nothing at all, not even the view model. Success empties the
// prompt, in the model and in the window, shows the hand-off notice and
// hides the launcher with its animation; a failure shows the error's outer
// message with a retry, leaves the launcher as it is, and writes the whole
// chain as a diagnostic line (kSubmissionFailedLine, then the message and
// each cause after ": "), window or not.

#include "qv_background/app_shell/launcher_animation_state.hpp"
#include "qv_background/app_shell/shared_launcher_state.hpp"
#include "qv_background/launch_client.hpp"

#include <string_view>

namespace qv_background {

inline constexpr std::string_view kSubmissionFailedLine = "qv-background submission failed: ";

void complete_submission(const SubmissionResult& result, const SharedViewModel& view_model,
                         const WeakLauncherWindow& window,
                         const LauncherVisibleFlag& launcher_visible,
                         const SharedLauncherAnimation& animation);

}  // namespace qv_background
