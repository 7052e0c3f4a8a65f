/*
 * Checks how a launch outcome becomes a submission result and on which thread a submission runs.
 * Session launch results are mapped directly, while the other tests send one small task through
 * block_on_launch, which stays on the caller's thread, or through the submission worker, which
 * hands the result to a completion on another thread. A client that leaves a coroutine waiting
 * shows that nothing it started outlives the blocking call.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "qv_background/launch_client.hpp"
#include "qv_background/submission_worker.hpp"

namespace qv_background {
namespace {

using namespace std::chrono_literals;
using qv_core::task_manager::AgentChoice;
using qv_core::task_manager::AgentSoftware;
using qv_core::task_manager::TaskLaunchResult;

TaskLaunchParams one_agent_task() {
  TaskLaunchParams params;
  params.task_id = "T";
  params.description = "fix the parser";
  AgentChoice agent;
  agent.agent = {AgentSoftware::Codex, "local"};
  agent.count = 1;
  params.models = {agent};
  return params;
}

TEST(SubmissionResults, ASessionLaunchMapsToASubmission) {
  EXPECT_EQ(session_launch_result_to_submission_result({TaskLaunchResult::Success{{"a"}, {}}}),
            SubmissionResult{});
  // A success must name a session: the second list alone, here "/w", does not count, and the
  // result is an error.
  EXPECT_EQ(session_launch_result_to_submission_result({TaskLaunchResult::Success{{}, {"/w"}}}),
            SubmissionResult(std::unexpected(qv_base::ErrorChain(
                "Tier-2 session launcher succeeded without reporting a session id"))));
  EXPECT_EQ(
      session_launch_result_to_submission_result({TaskLaunchResult::Failure{"boom"}}),
      SubmissionResult(std::unexpected(qv_base::ErrorChain("Tier-2 session launch failed: boom"))));
}

// A client that leaves a task running on the submission's context, as the
// task manager's reader does, and says whether it ran there.
class LingeringClient final : public Tier1LaunchClient {
 public:
  [[nodiscard]] asio::awaitable<SubmissionResult> launch_task(TaskLaunchParams) const override {
    const auto executor = co_await asio::this_coro::executor;
    // The waiting coroutine's lambda holds the remaining strong reference once launch_task has
    // returned, so `lingering_` expires exactly when that coroutine is destroyed.
    auto alive = std::make_shared<int>(0);
    lingering_ = alive;
    asio::co_spawn(
        executor,
        [alive]() -> asio::awaitable<void> {
          // A day is far longer than the test, so this wait ends by being torn down, not by
          // running out.
          asio::steady_timer forever(co_await asio::this_coro::executor, 24h);
          co_await forever.async_wait(asio::use_awaitable);
        },
        asio::detached);
    // Suspending here lets the spawned coroutine start and reach its own wait before the launch
    // completes.
    asio::steady_timer tick(executor, 1ms);
    co_await tick.async_wait(asio::use_awaitable);
    thread_ = std::this_thread::get_id();
    co_return SubmissionResult{};
  }

  // Mutable because launch_task is const, yet has to leave its findings for the test.
  mutable std::weak_ptr<int> lingering_;
  mutable std::thread::id thread_;
};

TEST(BlockOnLaunch, RunsOnTheCallingThreadAndEndsWhatTheSubmissionLeftBehind) {
  const auto client = std::make_shared<LingeringClient>();
  EXPECT_EQ(block_on_launch(client, one_agent_task()), SubmissionResult{});
  EXPECT_EQ(client->thread_, std::this_thread::get_id());
  EXPECT_TRUE(client->lingering_.expired());
  EXPECT_EQ(client.use_count(), 1) << "the submission's share is released";
}

TEST(BlockOnLaunch, ThePreviewClientLaunchesNothing) {
  EXPECT_EQ(
      block_on_launch(std::make_shared<TestNoopLaunchClient>(), one_agent_task()),
      SubmissionResult(std::unexpected(qv_base::ErrorChain("test launch client not configured"))));
}

TEST(SubmissionWorker, HandsTheResultToTheCompletionFromItsOwnThread) {
  std::promise<std::pair<SubmissionResult, std::thread::id>> completed;
  auto outcome = completed.get_future();
  start_submission_worker(std::make_shared<TestNoopLaunchClient>(), one_agent_task(),
                          [&completed](SubmissionResult result) {
                            completed.set_value({std::move(result), std::this_thread::get_id()});
                          });
  // The wait is bounded so that a completion that is never called fails the test instead of
  // blocking it. It also keeps `completed`, captured by reference, alive until the value is set.
  ASSERT_EQ(outcome.wait_for(60s), std::future_status::ready) << "hang guard";
  const auto [result, thread] = outcome.get();
  EXPECT_EQ(result, SubmissionResult(
                        std::unexpected(qv_base::ErrorChain("test launch client not configured"))));
  EXPECT_NE(thread, std::this_thread::get_id());

  // Without a completion the result is dropped quietly.
  run_submission_worker(std::make_shared<TestNoopLaunchClient>(), one_agent_task(), {});
}

}  // namespace
}  // namespace qv_background
