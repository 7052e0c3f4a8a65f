#pragma once
// The status-bar action dispatcher: it takes every action the status-bar
// item produces and carries it out away from the item. The always-on
// toggle runs on the dispatcher's own thread; every other action goes to
// the UI thread as one task (launcher_action.hpp), not waited for.
//
//   auto [actions, inbox] = qv_base::channel<tray::TrayAction>();
//   auto dispatcher = spawn_tray_action_dispatcher(std::move(inbox), std::move(toggle),
//                                                  queue_to(launcher_context));

#include <expected>
#include <functional>
#include <string>

#include "qv_background/always_on/always_on_switch.hpp"
#include "qv_background/tray/tray_action.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/worker_thread.hpp"

namespace qv_background::tray {

// Posts a launcher action to the UI thread; the error is the event loop's
// when it cannot take it.
using LauncherActionQueue = std::function<std::expected<void, qv_base::ErrorChain>(TrayAction)>;

// Until every sender is gone: ToggleAlwaysOnVoice toggles `toggle`; any
// other action goes to `queue`, and an action it cannot take is the
// diagnostic "qv-background failed to queue launcher action: <error>".
void run_tray_action_dispatcher(qv_base::Receiver<TrayAction>& actions,
                                const always_on::AlwaysOnSwitch& toggle,
                                const LauncherActionQueue& queue);

// The same on a new unnamed thread; a thread that cannot start stops the
// process with "failed to spawn thread". Dropping the handle leaves the
// thread running.
[[nodiscard]] qv_platform::WorkerThread spawn_tray_action_dispatcher(
    qv_base::Receiver<TrayAction> actions, always_on::AlwaysOnSwitch toggle,
    LauncherActionQueue queue);

}  // namespace qv_background::tray
