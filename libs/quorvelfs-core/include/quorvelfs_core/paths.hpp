#pragma once
// Purely lexical path helpers shared by the engine and its layers; they never
// touch the host.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelfs_core {

// Collapses separators, drops ".", resolves ".." against preceding names.
// Absolute paths never rise above "/"; relative ones keep leading "..".
// "" gives ".", "/a/./b/../c/" gives "/a/c", "a/../../b" gives "../b".
[[nodiscard]] std::string lexically_normalize_path(std::string_view path);

// The non-empty components of `path`, without interpreting "." or "..".
[[nodiscard]] std::vector<std::string_view> split_components(std::string_view path);

// The same components one at a time, for a walk that needs no list of them.
class PathComponents {
 public:
  explicit PathComponents(std::string_view path) noexcept : rest_(path) {}
  // The next component; none once the path is used up.
  [[nodiscard]] std::optional<std::string_view> next() noexcept;

 private:
  std::string_view rest_;
};

// Whether `path` equals `base` or lies below it, component by component.
[[nodiscard]] bool path_starts_with(std::string_view path, std::string_view base);

// `path` below `base` as a relative path ("" when equal); requires
// path_starts_with(path, base).
[[nodiscard]] std::string path_below(std::string_view path, std::string_view base);

// `base` joined with `name`, with exactly one separator between them.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view name);

// The parent of a path ("/" for "/a", "a" for "a/b"), or none when it has no
// component to drop ("/", "a", "").
[[nodiscard]] std::optional<std::string> parent_path(std::string_view path);

}  // namespace quorvelfs_core
