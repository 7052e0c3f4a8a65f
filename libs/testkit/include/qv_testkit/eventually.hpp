#pragma once
// Waits for something a real outside process does in its own time, such as
// a tmux pane writing a file, by asking again every few milliseconds up to a
// bound. For what the code under test waits on itself, inject a Clock
// instead.
//
//   ASSERT_TRUE(qv_testkit::eventually([&] { return fs::exists(out); }))
//       << "the pane never wrote " << out;

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace qv_testkit {

// Whether `condition` became true within `limit`; it is asked at least once.
[[nodiscard]] bool eventually(const std::function<bool()>& condition,
                              std::chrono::nanoseconds limit = std::chrono::seconds(10));

// The whole content of `path` once it exists: for a file an outside process
// writes in its own time, renaming it into place when complete. Empty, with
// a test failure, when it has not appeared within `limit`.
[[nodiscard]] std::string file_once_written(
    const std::filesystem::path& path, std::chrono::nanoseconds limit = std::chrono::seconds(10));

}  // namespace qv_testkit
