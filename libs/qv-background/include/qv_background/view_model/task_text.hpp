#pragma once
// Small texts the launcher derives for a task: the short form of a
// repository path, a task's title and its id.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/clock.hpp"

namespace qv_background::view_model {

// `path` itself when it has fewer than five components, else ".../" and its
// last four: "/home/user/src/work/project/app" reads ".../src/work/project/app".
// Components are the pieces between "/" other than empty ones and "." ones
// (a leading "." counts); pieces that are not UTF-8 are not counted.
[[nodiscard]] std::string display_repository_detail(std::string_view path);

// The first 80 characters of the first line of `text` that is not blank once
// trimmed; nothing when every line is blank.
[[nodiscard]] std::optional<std::string> task_title(std::string_view text);

// Hands out task ids "tier1-<milliseconds since the Unix epoch>" that never
// repeat: when the clock has not moved past the last id (two submissions in
// one millisecond, or a clock set back), the next id is the last one plus
// one, so the daemon never sees two tasks under one id. Safe to share.
class TaskIdIssuer {
 public:
  explicit TaskIdIssuer(const qv_base::Clock& clock = qv_base::system_clock()) : clock_(clock) {}

  [[nodiscard]] std::string next();

 private:
  const qv_base::Clock& clock_;
  std::mutex mutex_;
  std::optional<std::uint64_t> last_;
};

}  // namespace qv_background::view_model
