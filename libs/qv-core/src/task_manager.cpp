/*
 * TaskManager's own session-workspace reconciliation does no work and yields 0.
 */
#include <qv_core/task_manager.hpp>

namespace qv_core::task_manager {

asio::awaitable<OperationResult<std::uint64_t>> TaskManager::reconcile_session_workspaces() const {
  co_return 0;
}

}  // namespace qv_core::task_manager
