#pragma once
// The status-bar item of the resident launcher. It lives on the UI thread
// alone, in a per-thread slot: installed once, changed only by update
// tasks (one per TrayUpdate, posted by the relay of update_relay.hpp) and
// by its frame timer, and redrawn after each. What the user does on it
// leaves as TrayAction messages.
//
//   loop->start_timer(TimerMode::single_shot, 0ms, [&] {
//     run_tray_installation(*loop, std::move(installation));
//   });

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "qv_background/tray/tray_action.hpp"
#include "qv_background/tray/tray_model.hpp"
#include "qv_background/tray/tray_update.hpp"
#include "qv_background/tray_settings.hpp"
#include "qv_base/channel.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/ui/status_item.hpp"
#include "qv_platform/ui/window_adapter.hpp"

namespace qv_background::tray {

// How a frame is drawn from the model; TrayModel::render unless a test
// says otherwise.
using TrayFrameRenderer = std::function<RenderedFrame(TrayModel& model, std::uint64_t now_ms)>;

class SystemTray {
 public:
  // Installs the item on the UI thread of `loop`: the model, the first
  // frame, the menu of empty sections, the item (its menu opening on
  // either button), the two event handlers of the process (kept from a
  // first installation when one came before), the slot, and the relay of
  // `updates` when given. Errors: "failed to create QV constellation tray
  // icon", "failed to register qv-background tray icon", the menu's, and
  // "failed to spawn tray update forwarder" (the item then stays).
  [[nodiscard]] static std::expected<void, qv_base::ErrorChain> install(
      qv_platform::ui::EventLoop& loop, qv_base::Sender<TrayAction> actions,
      std::optional<qv_base::Receiver<TrayUpdate>> updates, bool dark, const TraySettings& settings,
      TrayFrameRenderer render = {});
};

// The update task: applies `update` to the installed item's model (or
// drops it when none is installed), then redraws.
void apply_main_thread_tray_update(TrayUpdate update);

// Redraws the installed item: the appearance of its button, a new frame,
// the menu when its sections changed, and the frame timer. Does nothing
// when no item is installed.
void redraw_main_thread_tray();

// The identifier of this thread's installed item; none before
// installation.
[[nodiscard]] std::optional<std::string> main_thread_tray_item_id();
// Whether this thread's frame timer runs.
[[nodiscard]] bool main_thread_tray_timer_running();

// What start-up hands the installation task.
struct TrayInstallation {
  TraySettings settings;
  qv_base::Sender<TrayAction> actions;
  std::optional<qv_base::Receiver<TrayUpdate>> updates;
  // The thread that scheduled the task.
  std::thread::id scheduled_on = std::this_thread::get_id();
  // The launcher window's dark-appearance flag; none once the window is
  // gone.
  std::function<std::optional<bool>()> launcher_dark;
  // The colour scheme the item's button follows (the launcher window's);
  // none: light.
  std::function<qv_platform::ui::ColorScheme()> appearance;
  // Set once the item is installed.
  std::shared_ptr<bool> installed;
};

// The installation task, the event loop's first: installs the item, dark
// when the launcher window says so, and sets the installed flag; a failure
// is the diagnostic "qv-background failed to install the tray icon: <error>".
void run_tray_installation(qv_platform::ui::EventLoop& loop, TrayInstallation installation,
                           TrayFrameRenderer render = {});

}  // namespace qv_background::tray
