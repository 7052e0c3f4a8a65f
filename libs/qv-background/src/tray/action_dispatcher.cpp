/*
 * Runs a loop that takes tray actions off a channel and routes each by its type. The always-on
 * voice toggle is carried out on the loop's own thread; every other action is handed to the queue
 * callback, and a refusal there is written as a diagnostic while the loop goes on. The loop ends
 * when receive() yields no action.
 */
#include "qv_background/tray/action_dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "qv_background/diagnostic.hpp"

namespace qv_background::tray {

namespace {

// The platform's default for a thread nobody sized.
constexpr std::size_t kDispatcherStackBytes = 8 * 1024 * 1024;

}  // namespace

void run_tray_action_dispatcher(qv_base::Receiver<TrayAction>& actions,
                                const always_on::AlwaysOnSwitch& toggle,
                                const LauncherActionQueue& queue) {
  while (std::optional<TrayAction> action = actions.receive()) {
    if (std::holds_alternative<tray_action::ToggleAlwaysOnVoice>(*action)) {
      toggle.toggle();
      continue;
    }
    if (auto queued = queue(std::move(*action)); !queued)
      write_diagnostic("qv-background failed to queue launcher action: " +
                       queued.error().with_causes());
  }
}

qv_platform::WorkerThread spawn_tray_action_dispatcher(qv_base::Receiver<TrayAction> actions,
                                                       always_on::AlwaysOnSwitch toggle,
                                                       LauncherActionQueue queue) {
  // The thread's lambda is not mutable, so its captures are const inside it; through a shared
  // pointer the receiver can still be passed on as a non-const reference.
  auto inbox = std::make_shared<qv_base::Receiver<TrayAction>>(std::move(actions));
  auto thread = qv_platform::WorkerThread::spawn(
      "", kDispatcherStackBytes,
      [inbox = std::move(inbox), toggle = std::move(toggle), queue = std::move(queue)] {
        run_tray_action_dispatcher(*inbox, toggle, queue);
      });
  // The return type has no room for an error, so a failed spawn ends the process.
  if (!thread) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", thread.error().message().c_str());
    std::abort();
  }
  return std::move(*thread);
}

}  // namespace qv_background::tray
