#pragma once
// What the two status-bar feeds' worker threads share.

#include <cstddef>

namespace qv_background::activity_feed {

// The stack each feed's worker thread is given.
inline constexpr std::size_t kFeedStackBytes = 512 * 1024;

}  // namespace qv_background::activity_feed
