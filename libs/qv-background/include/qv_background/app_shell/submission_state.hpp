#pragma once
// How a submission moves the launcher's submission lines: the submit itself
// (which may end at once with a refusal, or leave a task in flight) and the
// result of a launch. Both run under the view-model lock; the window shows
// the outcome through the next copy into it.
//
//   | moment                     | error        | notice        | in progress | retryable |
//   | submit in web-chat mode    | why / wiring | none          | false       | false     |
//   | submit, invalid parameters | refusal      | none          | false       | false     |
//   | submit, valid parameters   | none         | none          | true        | unchanged |
//   | launch failed              | outer text   | none          | false       | true      |
//   | launch succeeded           | none         | kTaskHanded…  | false       | unchanged |
//
// The notice tone is "success" after each of them.

#include <optional>
#include <string_view>

#include "qv_background/launch_client.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"

namespace qv_background {

// What a web chat submit says while web chats cannot be launched yet.
inline constexpr std::string_view kWebChatNotWired =
    "Web chat launch is waiting for ask-expert adapter fanout wiring";
inline constexpr std::string_view kTaskHandedToDaemon =
    "Task handed to daemon; opening the session";

// Counts the submit and keeps its prompt; then either records why nothing
// is launched, or marks a launch in flight and returns its parameters.
// Web chats are never launched.
[[nodiscard]] std::optional<TaskLaunchParams> begin_submission(view_model::LauncherViewModel& model,
                                                               std::string_view prompt);

// Records how the launch ended. Success also empties the prompt and closes
// the completion list; the window's own prompt text is the caller's.
void record_submission_result(view_model::LauncherViewModel& model, const SubmissionResult& result);

}  // namespace qv_background
