#include "qv_background/tray_feedback/deep_link.hpp"

#include <algorithm>

namespace qv_background::tray_feedback {
namespace {

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_task_id(std::string_view id) {
  return id.size() >= 6 && id.size() <= 128 && std::ranges::all_of(id, [](char c) {
           return is_ascii_alphanumeric(c) || c == '-' || c == '_';
         });
}

bool is_feedback_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, [](char c) {
    return is_ascii_alphanumeric(c) || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

std::optional<std::string_view> after_web_scheme(std::string_view link) {
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (link.starts_with(scheme))
      return link.substr(scheme.size());
  }
  return std::nullopt;
}

std::optional<std::string_view> feedback_value(std::string_view query) {
  constexpr std::string_view kKey = "feedback=";
  while (true) {
    // When no '&' is left, substr with npos takes the whole remainder, so the last pair is still
    // examined. For "a=1&feedback=f2" the first pass drops "a=1&" and the second returns "f2". The
    // first feedback key wins, even with an empty value, which is_feedback_id then refuses.
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.starts_with(kKey))
      return piece.substr(kKey.size());
    if (amp == std::string_view::npos)
      return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::optional<std::string> app_deep_link(std::string_view link) {
  const auto rest = after_web_scheme(link);
  if (!rest)
    return std::nullopt;
  const std::size_t slash = rest->find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  std::string_view target = rest->substr(slash + 1);
  // The fragment is cut before looking for '?', so a question mark inside the fragment is not
  // taken for the start of the query.
  target = target.substr(0, target.find('#'));
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos)
    return std::nullopt;
  std::string_view path = target.substr(0, question);
  const std::string_view query = target.substr(question + 1);

  constexpr std::string_view kTasks = "tasks/";
  if (!path.starts_with(kTasks))
    return std::nullopt;
  std::string_view task = path.substr(kTasks.size());
  // "tasks/abc123/" yields the same id as "tasks/abc123"; a slash further inside stays and makes
  // is_task_id fail.
  while (task.ends_with('/'))
    task.remove_suffix(1);
  if (!is_task_id(task))
    return std::nullopt;
  const auto feedback = feedback_value(query);
  if (!feedback || !is_feedback_id(*feedback))
    return std::nullopt;
  return "quorvel://task/" + std::string(task) + "?feedback=" + std::string(*feedback);
}

}  // namespace qv_background::tray_feedback
