#pragma once
// What the two status-bar feeds do between attempts, and where their
// diagnostic lines go. Production waits whole seconds and writes to
// standard error; tests record the waits, end the feed from a wait and
// collect the lines, so no test sleeps.

#include <chrono>
#include <functional>
#include <string_view>

#include "qv_background/activity_feed/http_get.hpp"

namespace qv_background::activity_feed {

struct FeedPacing {
  // Waits `duration`. False ends the feed; the production wait always
  // answers true, so the feeds run as long as the process.
  std::function<bool(std::chrono::seconds)> wait;
  // Writes one diagnostic line.
  std::function<void(std::string_view)> diagnose;
  HttpTimings http;
};

// Plain sleeps, resumed after interruptions, and the diagnostic writer.
[[nodiscard]] FeedPacing production_pacing();

}  // namespace qv_background::activity_feed
