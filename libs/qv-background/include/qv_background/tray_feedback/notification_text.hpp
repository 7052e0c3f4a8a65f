#pragma once
// The user notification that announces a feedback request.

#include <string>
#include <string_view>

#include "qv_background/tray_feedback/feedback_entry.hpp"

namespace qv_background::tray_feedback {

// The suffix the feed ends each notification with.
inline constexpr std::string_view kClickToOpenSuffix = "Click to open it.";

struct NotificationText {
  std::string title;
  std::string body;
  friend bool operator==(const NotificationText&, const NotificationText&) = default;
};

// Title "Quorvel needs your input"; body: the question unchanged, a mockup's
// disclaimer on a line of its own, " It needs <needs>." and " <suffix>"
// when there are any.
[[nodiscard]] NotificationText feedback_notification(const FeedbackEntry& entry,
                                                     std::string_view suffix);

}  // namespace qv_background::tray_feedback
