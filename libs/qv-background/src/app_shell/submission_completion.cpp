#include "qv_background/app_shell/submission_completion.hpp"

#include <memory>
#include <string>

#include "qv_background/app_shell/launcher_visibility.hpp"
#include "qv_background/app_shell/submission_state.hpp"
#include "qv_background/app_shell/window_sync.hpp"
#include "qv_background/diagnostic.hpp"

namespace qv_background {

void complete_submission(const SubmissionResult& result, const SharedViewModel& view_model,
                         const WeakLauncherWindow& window,
                         const LauncherVisibleFlag& launcher_visible,
                         const SharedLauncherAnimation& animation) {
  // The row has room for the outer message alone; the log gets the causes
  // too, even when the window has gone since.
  if (!result)
    write_diagnostic(std::string(kSubmissionFailedLine) + result.error().with_causes());
  const std::shared_ptr<LauncherWindow> shown = window.upgrade();
  if (!shown)
    return;
  {
    auto locked = view_model->lock();
    record_submission_result(*locked, result);
    if (result)
      shown->properties().prompt_text.set("");
    sync_view_model_to_ui(*shown, *locked);
  }
  // The view-model lock is released first: hiding takes the animation lock,
  // and no one holds both. A failed hide reports itself.
  if (result)
    (void)hide_launcher(shown, launcher_visible, animation);
}

}  // namespace qv_background
