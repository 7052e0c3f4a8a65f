/*
 * Splits paths into components and compares them by prefix, purely on the text.
 */
#include "path_components.hpp"

#include <algorithm>

namespace qv_server::path_components {

// The views point into the caller's text, which must outlive them. "/x/./a/" gives "/", "x", "a".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/'))
    parts.emplace_back("/");
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    const bool leading_dot = name == "." && at == 0;
    if (!name.empty() && (name != "." || leading_dot))
      parts.push_back(name);
    at = end + 1;
  }
  return parts;
}

bool starts_with_components(std::string_view path, std::string_view prefix) {
  const auto whole = components(path);
  const auto head = components(prefix);
  // The size test must come first, since std::equal reads head.size() elements of whole.
  return whole.size() >= head.size() && std::equal(head.begin(), head.end(), whole.begin());
}

}  // namespace qv_server::path_components
