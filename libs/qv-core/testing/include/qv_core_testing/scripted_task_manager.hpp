#pragma once
// A task manager for tests of code that prepares and registers sessions: the
// test scripts which preparations and registrations fail, and reads back every
// call made.
//
//   const auto manager = std::make_shared<ScriptedTaskManager>(
//       [](const TaskLaunchParams& params) { return PreparedSession{...}; });
//   manager->fail_preparation("T-1", "no workspace");
//   ... run the code under test with `manager` ...
//   EXPECT_EQ(manager->registrations().at(0).pane_id, "%3");
//
// Operations other than those two succeed with empty results and are only
// counted, so a test can tell that nothing else was asked. Safe to call from
// several threads, as a real task manager is.

#include <qv_base/error_chain.hpp>
#include <qv_core/task_manager.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv_core_testing {

class ScriptedTaskManager final : public qv_core::task_manager::TaskManager {
 public:
  using TaskLaunchParams = qv_core::task_manager::TaskLaunchParams;
  using PreparedSession = qv_core::task_manager::PreparedSession;
  using AgentChoice = qv_core::task_manager::AgentChoice;
  using Outcome = qv_core::task_manager::Outcome;
  template <class T>
  using OperationResult = qv_core::task_manager::OperationResult<T>;

  // What a preparation that is not scripted to fail answers.
  using Preparer = std::function<PreparedSession(const TaskLaunchParams&)>;

  // One call of register_external_session, with its arguments.
  struct Registration {
    std::string session_id;
    std::uint32_t reserved = 0;
    std::string multiplexer;
    std::string window_id;
    std::string pane_id;
    AgentChoice agent;
    bool operator==(const Registration&) const = default;
  };

  // Without a preparer every preparation fails with "no preparation scripted
  // for <task id>".
  explicit ScriptedTaskManager(Preparer preparer = {}) : preparer_(std::move(preparer)) {}

  // The preparation whose request carries `task_id` fails with `message`.
  void fail_preparation(std::string task_id, std::string message) {
    const std::lock_guard lock(mutex_);
    preparation_failures_.insert_or_assign(std::move(task_id), std::move(message));
  }
  // The registration of `session_id` fails with `message`.
  void fail_registration(std::string session_id, std::string message) {
    const std::lock_guard lock(mutex_);
    registration_failures_.insert_or_assign(std::move(session_id), std::move(message));
  }

  // Every preparation request, in the order they came.
  [[nodiscard]] std::vector<TaskLaunchParams> preparations() const {
    const std::lock_guard lock(mutex_);
    return preparations_;
  }
  // Every registration, failed or not, in the order they came.
  [[nodiscard]] std::vector<Registration> registrations() const {
    const std::lock_guard lock(mutex_);
    return registrations_;
  }
  // The number of calls of every operation, these two included.
  [[nodiscard]] std::size_t calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  asio::awaitable<OperationResult<PreparedSession>> prepare_session(
      TaskLaunchParams params) const override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    preparations_.push_back(params);
    if (const auto failure = preparation_failures_.find(params.task_id);
        failure != preparation_failures_.end())
      co_return std::unexpected(qv_base::ErrorChain(failure->second));
    if (!preparer_)
      co_return std::unexpected(
          qv_base::ErrorChain("no preparation scripted for " + params.task_id));
    co_return preparer_(params);
  }

  asio::awaitable<Outcome> register_external_session(std::string session_id, std::uint32_t reserved,
                                                     std::string multiplexer, std::string window_id,
                                                     std::string pane_id,
                                                     AgentChoice agent) const override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    registrations_.push_back({session_id, reserved, std::move(multiplexer), std::move(window_id),
                              std::move(pane_id), std::move(agent)});
    if (const auto failure = registration_failures_.find(session_id);
        failure != registration_failures_.end())
      co_return std::unexpected(qv_base::ErrorChain(failure->second));
    co_return Outcome{};
  }

  void set_mcp_config_path(std::optional<std::filesystem::path>) const override { count(); }
  asio::awaitable<OperationResult<qv_core::task_manager::LaunchedSessions>> launch_task(
      TaskLaunchParams) const override {
    count();
    co_return qv_core::task_manager::LaunchedSessions{};
  }
  asio::awaitable<std::vector<std::string>> fleet_target_choices() const override {
    count();
    co_return std::vector<std::string>{"default"};
  }
  qv_core::task_manager::BroadcastReceiver<qv_core::task_manager::SessionEvent>
  task_events_receiver(std::string) const override {
    count();
    return events_.subscribe();
  }
  qv_core::task_manager::WatchReceiver<qv_core::task_manager::TaskState> task_status_watcher(
      std::string) const override {
    count();
    return state_.subscribe();
  }
  asio::awaitable<qv_core::task_manager::InitialTasks> get_initial_tasks() const override {
    count();
    co_return qv_core::task_manager::InitialTasks{};
  }
  asio::awaitable<Outcome> save_draft_task(std::string, std::string, std::string, std::string,
                                           std::vector<AgentChoice>) const override {
    count();
    co_return Outcome{};
  }
  asio::awaitable<Outcome> stop_task(std::string) const override {
    count();
    co_return Outcome{};
  }
  asio::awaitable<Outcome> send_prompt(std::string, std::string) const override {
    count();
    co_return Outcome{};
  }
  asio::awaitable<Outcome> clear_task(std::string) const override {
    count();
    co_return Outcome{};
  }
  asio::awaitable<Outcome> cleanup_arena_workspace(std::string) const override {
    count();
    co_return Outcome{};
  }
  asio::awaitable<OperationResult<qv_core::task_manager::PreparedWorkspace>> prepare_workspace(
      std::filesystem::path, qv_core::task_manager::StartingPoint,
      qv_core::task_manager::WorkingCopyMode, std::optional<std::string>,
      std::optional<std::string>) const override {
    count();
    co_return std::unexpected(qv_base::ErrorChain("not scripted"));
  }
  asio::awaitable<Outcome> cleanup_workspace(std::string, std::filesystem::path) const override {
    count();
    co_return Outcome{};
  }
  std::string_view description() const override { return "scripted"; }
  std::vector<qv_core::task_manager::TaskLaunchCommand> launch_commands(
      const TaskLaunchParams&) const override {
    count();
    return {};
  }

 private:
  void count() const {
    const std::lock_guard lock(mutex_);
    ++calls_;
  }

  Preparer preparer_;
  mutable std::mutex mutex_;
  mutable std::size_t calls_ = 0;
  mutable std::vector<TaskLaunchParams> preparations_;
  mutable std::vector<Registration> registrations_;
  std::map<std::string, std::string, std::less<>> preparation_failures_;
  std::map<std::string, std::string, std::less<>> registration_failures_;
  qv_core::task_manager::BroadcastSender<qv_core::task_manager::SessionEvent> events_;
  qv_core::task_manager::WatchSender<qv_core::task_manager::TaskState> state_{
      qv_core::task_manager::TaskState::Running};
};

}  // namespace qv_core_testing
