/*
 * Splits, normalizes, compares and joins slash-separated paths purely as text, without asking the
 * file system. PathComponents yields the non-empty names one at a time and split_components
 * gathers them; the prefix and remainder functions work on those lists, so repeated and trailing
 * slashes make no difference to them. The views point into the caller's text, which must outlive
 * them.
 */
#include "quorvelfs_core/paths.hpp"

#include <algorithm>

namespace quorvelfs_core {

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> components;
  PathComponents cursor(path);
  while (const std::optional<std::string_view> component = cursor.next())
    components.push_back(*component);
  return components;
}

std::optional<std::string_view> PathComponents::next() noexcept {
  while (!rest_.empty()) {
    const std::size_t end = std::min(rest_.find('/'), rest_.size());
    const std::string_view component = rest_.substr(0, end);
    // Drops the slash too. The last name has none: for "ab", end is 2 and end + 1 would be past
    // the size, hence the min.
    rest_.remove_prefix(std::min(end + 1, rest_.size()));
    if (!component.empty())
      return component;
  }
  return std::nullopt;
}

namespace {

// Whether `path` already has the form lexically_normalize_path gives it:
// no empty, "." or ".." name and no trailing slash. Nearly every path the
// volume is asked about has it, and is then kept as it is.
bool is_lexically_normal(std::string_view path) {
  if (path == "/")
    return true;
  if (path.empty() || path.back() == '/')
    return false;
  for (std::size_t start = path.front() == '/' ? 1 : 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..")
      return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string lexically_normalize_path(std::string_view path) {
  if (is_lexically_normal(path))
    return std::string(path);
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t names_since_dotdot = 0;  // names that a ".." may still remove
  for (std::string_view component : split_components(path)) {
    if (component == ".")
      continue;
    // A ".." cancels only a name kept after the last kept "..". So "a/../../b" becomes "../b",
    // while "/a/../../b" becomes "/b", since nothing lies above the root.
    if (component == "..") {
      if (names_since_dotdot > 0) {
        kept.pop_back();
        --names_since_dotdot;
      } else if (!absolute) {
        kept.push_back(component);
      }
      continue;
    }
    kept.push_back(component);
    ++names_since_dotdot;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0)
      result += '/';
    result += kept[i];
  }
  // Only a relative path can end up empty here, as "a/.." does; an absolute one holds at least
  // "/".
  if (result.empty())
    return ".";
  return result;
}

// Compares whole names, so "/ab" does not start with "/a". A "." or ".." is matched as a plain
// name, so callers wanting it resolved normalize first.
bool path_starts_with(std::string_view path, std::string_view base) {
  const bool path_absolute = !path.empty() && path.front() == '/';
  const bool base_absolute = !base.empty() && base.front() == '/';
  if (path_absolute != base_absolute)
    return false;
  const auto path_parts = split_components(path);
  const auto base_parts = split_components(base);
  if (base_parts.size() > path_parts.size())
    return false;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (path_parts[i] != base_parts[i])
      return false;
  }
  return true;
}

// Skips as many names as `base` has without comparing them, so it means something only once
// path_starts_with holds. "/a/b/c" below "/a" gives "b/c"; equal paths give an empty string.
std::string path_below(std::string_view path, std::string_view base) {
  const auto path_parts = split_components(path);
  const std::size_t skip = split_components(base).size();
  std::string rest;
  for (std::size_t i = skip; i < path_parts.size(); ++i) {
    if (!rest.empty())
      rest += '/';
    rest += path_parts[i];
  }
  return rest;
}

// Leading slashes of `name` are dropped, so "/a" and "/b" join to "/a/b" instead of the second
// replacing the first.
std::string join_path(std::string_view base, std::string_view name) {
  std::string joined(base);
  while (!name.empty() && name.front() == '/')
    name.remove_prefix(1);
  if (name.empty())
    return joined;
  if (joined.empty() || joined.back() != '/')
    joined += '/';
  joined += name;
  return joined;
}

// Trailing slashes go first, so "/a/b/" gives "/a". "/a" gives "/", while "/", an empty path and a
// lone name such as "a" have no parent.
std::optional<std::string> parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/")
    return std::nullopt;
  if (slash == 0)
    return std::string("/");
  return std::string(path.substr(0, slash));
}

}  // namespace quorvelfs_core
