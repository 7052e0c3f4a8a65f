#pragma once
// The launcher state that outlives any one window callback: the view model
// behind its lock, the launcher-visible flag and a weak handle to the
// window. The window's handlers, the shortcuts, the status-bar dispatcher,
// the voice-event dispatcher and the submission workers each hold their own
// references, so whichever finishes last finds them still there.
//
//   const SharedViewModel model = make_shared_view_model(std::move(view_model));
//   {
//     auto locked = model->lock();
//     locked->set_launcher_mode(LauncherMode::WebChat);
//     if (const auto window = weak_window.upgrade())
//       sync_view_model_to_ui(*window, *locked);   // still under the lock
//   }

#include <atomic>
#include <memory>
#include <thread>

#include "qv_background/launcher_window/launcher_window.hpp"
#include "qv_background/view_model/launcher_view_model.hpp"
#include "qv_base/guarded.hpp"

namespace qv_background {

using generated_LauncherWindow::LauncherWindow;
using view_model::LauncherViewModel;

// The launcher's whole state; every change and every copy into the window
// happens under its lock.
using SharedViewModel = std::shared_ptr<qv_base::Guarded<LauncherViewModel>>;

[[nodiscard]] inline SharedViewModel make_shared_view_model(LauncherViewModel model) {
  return std::make_shared<qv_base::Guarded<LauncherViewModel>>(std::move(model));
}

// The visibility the last show or hide request asked for. A plain atomic:
// other threads read it without a lock to decide what to post.
using LauncherVisibleFlag = std::shared_ptr<std::atomic<bool>>;

[[nodiscard]] inline LauncherVisibleFlag make_launcher_visible_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// A handle that does not keep the window alive, bound to the thread that
// made it (the UI thread). The window and everything in it belong to that
// thread, so another thread must not even hold it for a moment: there, as
// once the window is gone, upgrade() gives nothing.
class WeakLauncherWindow {
 public:
  // A handle that never upgrades.
  WeakLauncherWindow() = default;
  explicit WeakLauncherWindow(const std::shared_ptr<LauncherWindow>& window)
      : window_(window), thread_(std::this_thread::get_id()) {}

  [[nodiscard]] std::shared_ptr<LauncherWindow> upgrade() const {
    if (std::this_thread::get_id() != thread_)
      return nullptr;
    return window_.lock();
  }

 private:
  std::weak_ptr<LauncherWindow> window_;
  std::thread::id thread_;
};

}  // namespace qv_background
