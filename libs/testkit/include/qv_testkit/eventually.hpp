#pragma once
// Waits for something a real outside process does in its own time, such as
// a tmux pane writing a file, by asking again every few milliseconds up to a
// bound. For what the code under test waits on itself, inject a Clock
// instead.
//
//   ASSERT_TRUE(qv_testkit::eventually([&] { return fs::exists(out); }))
//       << "the pane never wrote " << out;

#include <chrono>
#include <functional>

namespace qv_testkit {

// Whether `condition` became true within `limit`; it is asked at least once.
[[nodiscard]] bool eventually(const std::function<bool()>& condition,
                              std::chrono::nanoseconds limit = std::chrono::seconds(10));

}  // namespace qv_testkit
