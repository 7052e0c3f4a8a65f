/*
 * Composes a notification from one feedback entry: the question at full length, then the mockup
 * disclaimer on a line of its own, the needs and the caller's suffix, each of these three added
 * only when it applies.
 */
#include "qv_background/tray_feedback/notification_text.hpp"

#include "qv_core/derived_mockup_marker.hpp"

namespace qv_background::tray_feedback {

NotificationText feedback_notification(const FeedbackEntry& entry, std::string_view suffix) {
  NotificationText text{.title = "Quorvel needs your input", .body = entry.question};
  if (entry.mockup) {
    text.body += '\n';
    text.body += qv_core::derived_mockup::kDerivedMockupDisclaimer;
  }
  // Needs of "A" and "B" add " It needs A, B." to the body.
  if (!entry.needs.empty()) {
    text.body += " It needs ";
    for (std::size_t index = 0; index < entry.needs.size(); ++index) {
      if (index > 0)
        text.body += ", ";
      text.body += entry.needs[index];
    }
    text.body += '.';
  }
  if (!suffix.empty()) {
    text.body += ' ';
    text.body += suffix;
  }
  return text;
}

}  // namespace qv_background::tray_feedback
