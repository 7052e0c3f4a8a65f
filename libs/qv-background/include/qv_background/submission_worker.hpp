#pragma once
// The thread that carries one submission: it runs the launch to its end
// and hands the result to a completion, which the launcher controller makes
// post the result to the UI event loop (and drop it when there is none).
// The worker itself never touches the window or the view model.
//
//   start_submission_worker(client, std::move(params),
//                           [context](SubmissionResult result) { post(...); });

#include <functional>

#include "qv_background/launch_client.hpp"

namespace qv_background {

using SubmissionCompletion = std::function<void(SubmissionResult)>;

// The worker's body: block_on_launch, then `complete` with its result.
void run_submission_worker(SharedLaunchClient client, TaskLaunchParams params,
                           const SubmissionCompletion& complete);

// Runs the body on a new unnamed thread of its own that nobody joins. When
// no thread can be started, `complete` gets "failed to start Tier-1
// submission worker: <why>" on the calling thread instead.
void start_submission_worker(SharedLaunchClient client, TaskLaunchParams params,
                             SubmissionCompletion complete);

}  // namespace qv_background
