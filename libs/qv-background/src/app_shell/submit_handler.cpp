#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "qv_background/app_shell/submission_completion.hpp"
#include "qv_background/app_shell/submission_state.hpp"
#include "qv_background/app_shell/window_sync.hpp"
#include "qv_background/submission_worker.hpp"
#include "window_handlers.hpp"

namespace qv_background::app_shell_detail {

void submit(const HandlerParts& parts, std::string prompt) {
  std::optional<TaskLaunchParams> params = begin_submission(*parts.view_model->lock(), prompt);
  // The refusal, or the task in flight, is on screen before any launch work.
  if (const std::shared_ptr<LauncherWindow> shown = parts.window.upgrade())
    sync_view_model_to_ui(*shown, *parts.view_model->lock());
  if (!params)
    return;

  if (parts.run_submissions_inline) {
    const SubmissionResult result = block_on_launch(parts.launch_client, std::move(*params));
    complete_submission(result, parts.view_model, parts.window, parts.launcher_visible,
                        parts.animation);
    return;
  }
  // The worker holds its own references, so it may finish after the
  // controller, or the whole UI loop, has gone: then nothing is touched.
  start_submission_worker(
      parts.launch_client, std::move(*params),
      [ui_loop = parts.ui_loop, view_model = parts.view_model, window = parts.window,
       launcher_visible = parts.launcher_visible,
       animation = parts.animation](SubmissionResult result) {
        ui_loop.post([view_model, window, launcher_visible, animation, result = std::move(result)] {
          complete_submission(result, view_model, window, launcher_visible, animation);
        });
      });
}

}  // namespace qv_background::app_shell_detail
