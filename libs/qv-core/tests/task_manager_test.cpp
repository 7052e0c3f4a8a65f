/*
 * Tests a task manager through a scripted implementation, running its coroutines to completion on
 * a local io_context.
 */
#include <qv_core/task_manager.hpp>
#include <qv_core_testing/scripted_task_manager.hpp>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace qv_core::task_manager {
namespace {

using qv_core_testing::ScriptedTaskManager;

template <class T>
T run(asio::io_context& context, asio::awaitable<T> operation) {
  auto future = asio::co_spawn(context, std::move(operation), asio::use_future);
  context.run();
  // run() leaves the context stopped once its work is done; without restart() a later call on the
  // same context would return at once and leave get() waiting.
  context.restart();
  return future.get();
}

TEST(TaskManager, ReconcileSessionWorkspacesDefaultsToZeroWithoutSendingAnything) {
  // The concrete pointer is kept beside the shared interface so that calls() can be read
  // afterwards.
  const auto manager = std::make_shared<const ScriptedTaskManager>();
  const SharedTaskManager shared = manager;
  asio::io_context context;
  const auto reconciled = run(context, shared->reconcile_session_workspaces());
  ASSERT_TRUE(reconciled.has_value());
  EXPECT_EQ(*reconciled, 0u);
  EXPECT_EQ(manager->calls(), 0u);
}

TEST(TaskManager, StatusWatcherReadsTheCurrentStateAtOnce) {
  const ScriptedTaskManager manager;
  EXPECT_EQ(manager.task_status_watcher("unknown-task").borrow(), TaskState::Running);
}

}  // namespace
}  // namespace qv_core::task_manager
