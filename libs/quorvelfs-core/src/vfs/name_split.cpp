/*
 * Splits a path by its text alone into the parent and the last name, and split_new_name turns a
 * missing half into an error.
 */
#include "quorvelfs_core/vfs/name_split.hpp"

#include <vector>

#include "quorvelfs_core/paths.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {

NameSplit split_parent_name(std::string_view path) {
  const std::vector<std::string_view> components = split_components(path);
  if (components.empty())
    return {};
  const std::string_view last = components.back();
  NameSplit split;
  // "/a/b" gives parent "/a" and name "b", while a lone "b" gets parent ".".
  std::string parent = !path.empty() && path.front() == '/' ? "/" : "";
  for (std::size_t i = 0; i + 1 < components.size(); ++i)
    parent = join_path(parent, components[i]);
  split.parent = parent.empty() ? "." : parent;
  // The parent is already set, so a last ".." makes split_new_name answer InvalidName rather than
  // InvalidArgument.
  if (last != "." && last != ".." && qv_base::is_valid_utf8(last))
    split.name = std::string(last);
  return split;
}

FsResult<NewName> split_new_name(std::string_view path) {
  NameSplit split = split_parent_name(path);
  if (!split.parent)
    return std::unexpected(FsError(FsErrorKind::InvalidArgument).at(path));
  if (!split.name)
    return std::unexpected(FsError(FsErrorKind::InvalidName).at(path));
  return NewName{std::move(*split.parent), std::move(*split.name)};
}

}  // namespace quorvelfs_core::vfs
