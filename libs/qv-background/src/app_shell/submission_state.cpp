/*
 * Moves the view model's submission fields from a submit to its result. begin_submission either
 * refuses with an error or marks the work in progress and returns the launch parameters;
 * record_submission_result later clears that mark and leaves an error or a notice. Neither takes a
 * lock, so the caller holds the model's.
 */
#include "qv_background/app_shell/submission_state.hpp"

#include <string>

namespace qv_background {

namespace {

using view_model::LauncherMode;
using view_model::LauncherViewModel;

// A submit that launches nothing: the reason is shown, with no retry.
void refuse(LauncherViewModel& model, std::string reason) {
  model.submission_error = std::move(reason);
  model.submission_retryable = false;
  model.submission_in_progress = false;
  model.submission_notice.reset();
  model.notice_tone = "success";
}

}  // namespace

std::optional<TaskLaunchParams> begin_submission(LauncherViewModel& model,
                                                 std::string_view prompt) {
  // Counted before any validation, so a refused submit raises the count too.
  ++model.submit_count;
  model.last_submitted_prompt = std::string(prompt);
  if (model.launcher_mode == LauncherMode::WebChat) {
    // Web chat launches nothing: a prompt that passes validation yields no reason, and
    // kWebChatNotWired is shown in its place.
    refuse(model, model.validate_web_chat_submit(prompt).value_or(std::string(kWebChatNotWired)));
    return std::nullopt;
  }
  std::expected<TaskLaunchParams, view_model::LaunchParamsValidationError> params =
      model.build_task_launch_params(prompt);
  if (!params) {
    refuse(model, params.error().to_string());
    return std::nullopt;
  }
  model.submission_in_progress = true;
  // submission_retryable keeps its old value here, so it means something only together with an
  // error.
  model.submission_error.reset();
  model.submission_notice.reset();
  model.notice_tone = "success";
  return std::move(*params);
}

void record_submission_result(LauncherViewModel& model, const SubmissionResult& result) {
  model.submission_in_progress = false;
  model.notice_tone = "success";
  if (!result) {
    model.submission_error = result.error().text();
    model.submission_notice.reset();
    model.submission_retryable = true;
    return;
  }
  model.submission_error.reset();
  model.submission_notice = std::string(kTaskHandedToDaemon);
  // Matches the empty prompt that complete_submission puts in the window after a success; a
  // failure leaves the prompt's autocomplete state alone.
  model.update_prompt_autocomplete_at("", 0);
}

}  // namespace qv_background
