#pragma once
// The full application's deep link for a request's web link, so that a
// click can open the request in the application instead of the browser.

#include <optional>
#include <string>
#include <string_view>

namespace qv_background::tray_feedback {

// "quorvel://task/<task>?feedback=<feedback>" for an http(s) link to the
// path tasks/<task>[/...] whose query's first "feedback=" piece holds the
// feedback id (the host is not examined; a fragment is dropped). The task
// id must be 6 to 128 letters, digits, "-" or "_"; the feedback id 1 to 128
// of those or "." or ":". Anything else: none.
[[nodiscard]] std::optional<std::string> app_deep_link(std::string_view link);

}  // namespace qv_background::tray_feedback
