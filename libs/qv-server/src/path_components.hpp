#pragma once
// Paths compared the way the daemon client compares them: by their
// components, so that "/x//a/" and "/x/./a" name the same file as "/x/a"
// without the file system being asked.

#include <string_view>
#include <vector>

namespace qv_server::path_components {

// The root ("/") when the path has one, then each name. Empty names
// (doubled or trailing separators) and "." inside the path drop out; a
// leading "." stays, since "./a" and "a" are different texts of a relative
// path. ".." is kept as a name: nothing is resolved.
[[nodiscard]] std::vector<std::string_view> components(std::string_view path);

// Whether `path` begins with every component of `prefix` (component-wise:
// /a/bc does not begin with /a/b).
[[nodiscard]] bool starts_with_components(std::string_view path, std::string_view prefix);

}  // namespace qv_server::path_components
