/*
 * Runs an asynchronous launch to its end on the calling thread and turns its outcome into a
 * submission result. Each call gets an event loop of its own, which is torn down before the result
 * is returned. Exceptions and a loop that cannot be created become error values.
 */
#include "qv_background/launch_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <system_error>
#include <variant>

#include "qv_base/io_error.hpp"

namespace qv_background {
namespace {

using qv_core::task_manager::TaskLaunchResult;

// An exception_ptr can only be inspected by rethrowing it. It must not be null, which the one
// caller checks first.
std::string exception_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

asio::awaitable<SubmissionResult> TestNoopLaunchClient::launch_task(TaskLaunchParams) const {
  co_return std::unexpected(qv_base::ErrorChain("test launch client not configured"));
}

// Blocks until the launch completes, so it belongs on a thread that may wait. The completion
// handler can capture locals by reference because the loop is run and destroyed within this call.
SubmissionResult block_on_launch(SharedLaunchClient client, TaskLaunchParams params) {
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::system_error& error) {
    return std::unexpected(qv_base::ErrorChain("failed to create Tier-1 submission runtime: " +
                                               qv_base::os_error_text(error.code())));
  }
  std::optional<SubmissionResult> result;
  asio::co_spawn(*runtime, client->launch_task(std::move(params)),
                 [&](std::exception_ptr thrown, SubmissionResult outcome) {
                   // A launch is not meant to throw; if one does, the user
                   // still gets a line instead of a dead launcher.
                   result = thrown ? std::unexpected(qv_base::ErrorChain(
                                         "Tier-1 submission failed: " + exception_text(thrown)))
                                   : std::move(outcome);
                   // Makes run() return now; otherwise background work left by the launch could
                   // keep it going.
                   runtime->stop();
                 });
  runtime->run();
  // Ends whatever the submission left running, such as the task manager's
  // reader, and closes its connection.
  runtime.reset();
  // Released only after the loop is gone, since coroutines destroyed with it may still refer to
  // the client.
  client.reset();
  // Still empty if run() returned without the handler having been called.
  return result.value_or(std::unexpected(qv_base::ErrorChain("Tier-1 submission did not finish")));
}

SubmissionResult session_launch_result_to_submission_result(const TaskLaunchResult& result) {
  if (const auto* failure = std::get_if<TaskLaunchResult::Failure>(&result.value))
    return std::unexpected(qv_base::ErrorChain("Tier-2 session launch failed: " + failure->error));
  // A success has to name at least one session; an empty list is reported as a failure.
  if (std::get<TaskLaunchResult::Success>(result.value).session_ids.empty())
    return std::unexpected(
        qv_base::ErrorChain("Tier-2 session launcher succeeded without reporting a session id"));
  return {};
}

}  // namespace qv_background
