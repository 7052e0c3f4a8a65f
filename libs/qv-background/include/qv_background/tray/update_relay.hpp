#pragma once
// The relay from every producer of status-bar updates to the UI thread:
// each update becomes one task of the event loop, in the order received,
// neither merged nor delayed.

#include <expected>
#include <functional>
#include <system_error>

#include "qv_background/tray/tray_update.hpp"
#include "qv_base/channel.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/worker_thread.hpp"

namespace qv_background::tray {

// What runs on the UI thread for one update (apply_main_thread_tray_update
// of system_tray.hpp in the program).
using TrayUpdateTask = std::function<void(TrayUpdate)>;

// Until every sender is gone: posts `task` with each update to `loop`. An
// update for a loop that is gone is dropped without a word.
void run_tray_update_relay(qv_base::Receiver<TrayUpdate>& updates,
                           const qv_platform::ui::LoopPoster& loop, const TrayUpdateTask& task);

// The same on the thread "qv-background-tray-updates"; the error is the
// thread's.
[[nodiscard]] std::expected<qv_platform::WorkerThread, std::error_code> spawn_tray_update_relay(
    qv_base::Receiver<TrayUpdate> updates, qv_platform::ui::LoopPoster loop, TrayUpdateTask task);

}  // namespace qv_background::tray
