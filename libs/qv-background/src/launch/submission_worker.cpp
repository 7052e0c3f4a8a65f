/*
 * Runs a submission on a detached thread, so that the starting thread does not wait for the
 * launch. The outcome is delivered through the completion callback alone. It normally runs on the
 * worker thread, so it must cope with being called there; if the thread cannot be started, it runs
 * on the caller's thread before the start function returns.
 */
#include "qv_background/submission_worker.hpp"

#include <system_error>
#include <thread>

#include "qv_base/io_error.hpp"

namespace qv_background {

void run_submission_worker(SharedLaunchClient client, TaskLaunchParams params,
                           const SubmissionCompletion& complete) {
  // The client and parameters are handed over for good; an empty callback drops the result, but
  // the launch still runs.
  SubmissionResult result = block_on_launch(std::move(client), std::move(params));
  if (complete)
    complete(std::move(result));
}

void start_submission_worker(SharedLaunchClient client, TaskLaunchParams params,
                             SubmissionCompletion complete) {
  // The thread takes its arguments only once it exists, so a refused start
  // leaves `complete` here to report it.
  auto shared_complete = std::make_shared<SubmissionCompletion>(std::move(complete));
  try {
    std::thread([client = std::move(client), params = std::move(params),
                 shared_complete]() mutable {
      run_submission_worker(std::move(client), std::move(params), *shared_complete);
    }).detach();
  } catch (const std::system_error& error) {
    if (*shared_complete)
      (*shared_complete)(std::unexpected(qv_base::ErrorChain(
          "failed to start Tier-1 submission worker: " + qv_base::os_error_text(error.code()))));
  }
}

}  // namespace qv_background
