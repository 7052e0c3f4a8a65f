#pragma once
// One feedback request of a coding agent as the status bar shows it.

#include <string>
#include <vector>

namespace qv_background::tray_feedback {

struct FeedbackEntry {
  // Identifies the request across polls.
  std::string feedback_id;
  std::string question;
  // The request's web link.
  std::string link;
  // Display names of what answering it needs that the status bar cannot offer.
  std::vector<std::string> needs;
  // Delivered or failed, not retracted: only these are shown and notified.
  bool outstanding = false;
  // The request shows a visual mockup derived from the user's product.
  bool mockup = false;
  friend bool operator==(const FeedbackEntry&, const FeedbackEntry&) = default;
};

}  // namespace qv_background::tray_feedback
