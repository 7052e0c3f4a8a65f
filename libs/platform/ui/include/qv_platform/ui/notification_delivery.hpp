#pragma once
// The notification centre delivers what the user does with a notification
// on the main thread, which here is the UI event loop's thread.

#include "qv_platform/ui/event_loop.hpp"
#include "qv_platform/user_notifications.hpp"

namespace qv_platform::ui {

// From now on `center` hands clicks, dismissals and in-front arrivals to
// `loop`, which must outlive the centre's use of it.
void deliver_notification_actions_on(user_notifications::RecordingNotificationCenter& center,
                                     EventLoop& loop);

}  // namespace qv_platform::ui
