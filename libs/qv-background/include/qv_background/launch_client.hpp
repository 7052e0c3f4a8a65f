#pragma once
// How the launcher hands a validated task to whatever starts its sessions,
// and what comes back: success, or why the task did not start.
//
//   const SubmissionResult result = block_on_launch(client, std::move(params));
//   if (!result) show_error(result.error().text());   // causes: with_causes()
//
// Each submission runs on a fresh single-threaded asio context that lives
// only as long as the submission; nothing is shared between submissions.

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "qv_base/error_chain.hpp"
#include "qv_core/task_launch_params.hpp"
#include "qv_core/task_manager_records.hpp"

namespace qv_background {

using qv_core::task_manager::TaskLaunchParams;

// Success, or why the task did not start: the outer message is the line
// the launcher shows the user, and the causes beneath it (an operating-system
// error, say) are what a diagnostic needs to find the fault.
using SubmissionResult = std::expected<void, qv_base::ErrorChain>;

// Starts a task's sessions. Implementations hold no mutable state, so one
// instance serves every submission worker at once.
class Tier1LaunchClient {
 public:
  virtual ~Tier1LaunchClient() = default;

  // Runs on the submission's context, which has I/O and timers. Never
  // throws for bad input or an unreachable daemon: every failure is a
  // SubmissionResult.
  [[nodiscard]] virtual asio::awaitable<SubmissionResult> launch_task(
      TaskLaunchParams params) const = 0;

 protected:
  Tier1LaunchClient() = default;
  Tier1LaunchClient(const Tier1LaunchClient&) = default;
  Tier1LaunchClient& operator=(const Tier1LaunchClient&) = default;
};

using SharedLaunchClient = std::shared_ptr<const Tier1LaunchClient>;

// The client of the preview and capture modes: launches nothing and fails
// every submission with "test launch client not configured".
class TestNoopLaunchClient final : public Tier1LaunchClient {
 public:
  [[nodiscard]] asio::awaitable<SubmissionResult> launch_task(
      TaskLaunchParams params) const override;
};

// Runs one submission to its end on a new one-thread context, blocking the
// calling thread, then drops the context with everything the submission
// left on it (the daemon connection among them). A context that cannot be
// made fails with "failed to create Tier-1 submission runtime: <why>".
[[nodiscard]] SubmissionResult block_on_launch(SharedLaunchClient client, TaskLaunchParams params);

// A failed launch as "Tier-2 session launch failed: <why>"; a launch that
// started no session fails too ("Tier-2 session launcher succeeded without
// reporting a session id").
[[nodiscard]] SubmissionResult session_launch_result_to_submission_result(
    const qv_core::task_manager::TaskLaunchResult& result);

}  // namespace qv_background
