/*
 * Turns raw task data into short display strings: a repository path cut to its last parts, a title
 * from the first line of a text that isn't blank, and numbered task ids. The two text functions
 * keep no state; the id issuer remembers its last number under a lock, so the ids of one issuer
 * keep rising.
 */
#include "qv_background/view_model/task_text.hpp"

#include <chrono>
#include <vector>

#include "char_walk.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"

namespace qv_background::view_model {
namespace {

constexpr std::size_t kShownComponents = 4;
constexpr std::size_t kTitleChars = 80;

}  // namespace

std::string display_repository_detail(std::string_view path) {
  std::vector<std::string_view> components;
  std::string_view rest = path;
  bool first = !path.starts_with('/');
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // A "." counts only at the very start: "./a/b/c/d" has five components and becomes
    // ".../a/b/c/d", while "a/./b" has two.
    const bool leading_dot = first && piece == ".";
    if (!piece.empty() && (piece != "." || leading_dot) && qv_base::is_valid_utf8(piece))
      components.push_back(piece);
    first = false;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  // Short paths come back exactly as given, repeated slashes included.
  if (components.size() <= kShownComponents)
    return std::string(path);
  std::string shown = "...";
  for (std::size_t i = components.size() - kShownComponents; i < components.size(); ++i) {
    shown += '/';
    shown += components[i];
  }
  return shown;
}

std::optional<std::string> task_title(std::string_view text) {
  for (const std::string_view line : qv_base::split_lines(text)) {
    const std::string_view trimmed = qv_base::trim_unicode(line);
    if (!trimmed.empty())
      return std::string(detail::first_chars(trimmed, kTitleChars));
  }
  return std::nullopt;
}

std::string TaskIdIssuer::next() {
  using std::chrono::milliseconds;
  const auto since_epoch = clock_.wall_now().time_since_epoch();
  const std::int64_t millis = std::chrono::duration_cast<milliseconds>(since_epoch).count();
  auto stamp = static_cast<std::uint64_t>(std::max<std::int64_t>(millis, 0));
  const std::lock_guard<std::mutex> lock(mutex_);
  // Two calls in one millisecond, or a clock set back, would repeat an id: with 1000 issued last,
  // a stamp of 1000 or 990 becomes 1001.
  if (last_ && stamp <= *last_)
    stamp = *last_ + 1;
  last_ = stamp;
  return "tier1-" + std::to_string(stamp);
}

}  // namespace qv_background::view_model
