#include "qv_background/activity_feed/feed_pacing.hpp"

#include <thread>

#include "qv_background/diagnostic.hpp"

namespace qv_background::activity_feed {

FeedPacing production_pacing() {
  return FeedPacing{
      .wait =
          [](std::chrono::seconds duration) {
            // sleep_for resumes after signals until the whole time has passed.
            std::this_thread::sleep_for(duration);
            return true;
          },
      .diagnose = [](std::string_view line) { write_diagnostic(line); },
      .http = {},
  };
}

}  // namespace qv_background::activity_feed
