#pragma once
// What the app shell holds for one submitted task: something that turns the
// task's launch request into running agent sessions.
//
//   std::unique_ptr<Tier1SessionLauncher> launcher = ...;  // one per submission
//   const TaskLaunchResult result =
//       co_await launcher->launch_via_task_manager(task_manager, std::move(params));
//
// The operation never fails other than through the result's Failure.

#include <qv_core/task_launch_params.hpp>
#include <qv_core/task_manager.hpp>
#include <qv_core/task_manager_records.hpp>

#include <asio/awaitable.hpp>

namespace qv_background {

class Tier1SessionLauncher {
 public:
  virtual ~Tier1SessionLauncher() = default;

  // Starts the sessions `params` asks for, reaching the daemon only through
  // `task_manager`, which the operation keeps alive until it completes.
  [[nodiscard]] virtual asio::awaitable<qv_core::task_manager::TaskLaunchResult>
  launch_via_task_manager(qv_core::task_manager::SharedTaskManager task_manager,
                          qv_core::task_manager::TaskLaunchParams params) const = 0;

 protected:
  Tier1SessionLauncher() = default;
  Tier1SessionLauncher(const Tier1SessionLauncher&) = default;
  Tier1SessionLauncher& operator=(const Tier1SessionLauncher&) = default;
};

}  // namespace qv_background
