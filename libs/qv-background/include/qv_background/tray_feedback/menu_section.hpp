#pragma once
// The "Needs your input" section of the status-bar menu: a header, then one
// item per outstanding request whose key is the request's web link.

#include <vector>

#include "qv_background/tray/tray_menu_item.hpp"
#include "qv_background/tray_feedback/feedback_entry.hpp"

namespace qv_background::tray_feedback {

// Empty when no entry is outstanding. A question is shown on one line,
// white space runs joined into single blanks and cut to 59 characters and
// "…" past 60; a mockup's item is marked and followed by the two lines of
// its disclaimer.
[[nodiscard]] std::vector<tray::TrayMenuItem> feedback_menu_section(
    const std::vector<FeedbackEntry>& entries);

}  // namespace qv_background::tray_feedback
