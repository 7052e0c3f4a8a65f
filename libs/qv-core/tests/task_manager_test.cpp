#include <qv_core/task_manager.hpp>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace qv_core::task_manager {
namespace {

// Supplies the seventeen operations that have no default; each records that
// it was called, so a test can tell that nothing was sent.
class RecordingTaskManager final : public TaskManager {
 public:
  mutable int calls = 0;

  void set_mcp_config_path(std::optional<std::filesystem::path>) const override { ++calls; }
  asio::awaitable<OperationResult<LaunchedSessions>> launch_task(TaskLaunchParams) const override {
    ++calls;
    co_return LaunchedSessions{};
  }
  asio::awaitable<std::vector<std::string>> fleet_target_choices() const override {
    ++calls;
    co_return std::vector<std::string>{"default"};
  }
  asio::awaitable<OperationResult<PreparedSession>> prepare_session(
      TaskLaunchParams) const override {
    ++calls;
    co_return std::unexpected("unused");
  }
  asio::awaitable<Outcome> register_external_session(std::string, std::uint32_t, std::string,
                                                     std::string, std::string,
                                                     AgentChoice) const override {
    ++calls;
    co_return Outcome{};
  }
  BroadcastReceiver<SessionEvent> task_events_receiver(std::string) const override {
    ++calls;
    return events_.subscribe();
  }
  WatchReceiver<TaskState> task_status_watcher(std::string) const override {
    ++calls;
    return state_.subscribe();
  }
  asio::awaitable<InitialTasks> get_initial_tasks() const override {
    ++calls;
    co_return InitialTasks{};
  }
  asio::awaitable<Outcome> save_draft_task(std::string, std::string, std::string, std::string,
                                           std::vector<AgentChoice>) const override {
    ++calls;
    co_return Outcome{};
  }
  asio::awaitable<Outcome> stop_task(std::string) const override {
    ++calls;
    co_return Outcome{};
  }
  asio::awaitable<Outcome> send_prompt(std::string, std::string) const override {
    ++calls;
    co_return Outcome{};
  }
  asio::awaitable<Outcome> clear_task(std::string) const override {
    ++calls;
    co_return Outcome{};
  }
  asio::awaitable<Outcome> cleanup_arena_workspace(std::string) const override {
    ++calls;
    co_return Outcome{};
  }
  asio::awaitable<OperationResult<PreparedWorkspace>> prepare_workspace(
      std::filesystem::path, StartingPoint, WorkingCopyMode, std::optional<std::string>,
      std::optional<std::string>) const override {
    ++calls;
    co_return std::unexpected("unused");
  }
  asio::awaitable<Outcome> cleanup_workspace(std::string, std::filesystem::path) const override {
    ++calls;
    co_return Outcome{};
  }
  std::string_view description() const override { return "recording"; }
  std::vector<TaskLaunchCommand> launch_commands(const TaskLaunchParams&) const override {
    ++calls;
    return {};
  }

 private:
  BroadcastSender<SessionEvent> events_;
  WatchSender<TaskState> state_{TaskState::Running};
};

template <class T>
T run(asio::io_context& context, asio::awaitable<T> operation) {
  auto future = asio::co_spawn(context, std::move(operation), asio::use_future);
  context.run();
  context.restart();
  return future.get();
}

TEST(TaskManager, ReconcileSessionWorkspacesDefaultsToZeroWithoutSendingAnything) {
  const auto manager = std::make_shared<const RecordingTaskManager>();
  const SharedTaskManager shared = manager;
  asio::io_context context;
  const auto reconciled = run(context, shared->reconcile_session_workspaces());
  ASSERT_TRUE(reconciled.has_value());
  EXPECT_EQ(*reconciled, 0u);
  EXPECT_EQ(manager->calls, 0);
}

TEST(TaskManager, StatusWatcherReadsTheCurrentStateAtOnce) {
  const RecordingTaskManager manager;
  EXPECT_EQ(manager.task_status_watcher("unknown-task").borrow(), TaskState::Running);
}

}  // namespace
}  // namespace qv_core::task_manager
