/*
 * Carries tray updates from a channel to the UI loop on a worker thread of its own. The worker
 * blocks in receive and posts each update as a closure, so the task runs wherever the loop runs
 * its posts.
 */
#include "qv_background/tray/update_relay.hpp"

#include <memory>
#include <utility>

namespace qv_background::tray {

namespace {

constexpr std::size_t kRelayStackBytes = 1024 * 1024;

}  // namespace

// Returns once receive yields nothing.
void run_tray_update_relay(qv_base::Receiver<TrayUpdate>& updates,
                           const qv_platform::ui::LoopPoster& loop, const TrayUpdateTask& task) {
  while (std::optional<TrayUpdate> update = updates.receive()) {
    // A refused post is ignored: that update is lost and the relay goes on. Each closure has its
    // own copy of the task and owns its update.
    [[maybe_unused]] const bool posted =
        loop.post([task, update = std::move(*update)]() mutable { task(std::move(update)); });
  }
}

std::expected<qv_platform::WorkerThread, std::error_code> spawn_tray_update_relay(
    qv_base::Receiver<TrayUpdate> updates, qv_platform::ui::LoopPoster loop, TrayUpdateTask task) {
  // The receiver cannot be copied, and the thread's body must be.
  auto inbox = std::make_shared<qv_base::Receiver<TrayUpdate>>(std::move(updates));
  return qv_platform::WorkerThread::spawn(
      "qv-background-tray-updates", kRelayStackBytes,
      [inbox = std::move(inbox), loop = std::move(loop), task = std::move(task)] {
        run_tray_update_relay(*inbox, loop, task);
      });
}

}  // namespace qv_background::tray
