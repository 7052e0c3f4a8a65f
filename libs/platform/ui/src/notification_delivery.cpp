/*
 * Makes the center hand its closures to the loop, which is captured by reference and must outlive
 * that use.
 */
#include "qv_platform/ui/notification_delivery.hpp"

namespace qv_platform::ui {

void deliver_notification_actions_on(user_notifications::RecordingNotificationCenter& center,
                                     EventLoop& loop) {
  center.set_main_thread_poster(
      [&loop](std::function<void()> closure) { loop.post(std::move(closure)); });
}

}  // namespace qv_platform::ui
