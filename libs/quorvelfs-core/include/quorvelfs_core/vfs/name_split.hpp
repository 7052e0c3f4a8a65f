#pragma once
// How operations split a path into the directory that holds a name and
// the name itself.

#include <optional>
#include <string>
#include <string_view>

#include "quorvelfs_core/error.hpp"

namespace quorvelfs_core::vfs {

// The parent and the last name of a path; "." is the parent of a one-name
// relative path, and there is neither for a path without names.
struct NameSplit {
  std::optional<std::string> parent;
  std::optional<std::string> name;  // only a normal, valid UTF-8 component
};
[[nodiscard]] NameSplit split_parent_name(std::string_view path);

// The split of a path that is to receive a new name: InvalidArgument when
// it has no parent, InvalidName when its last component cannot be a name.
struct NewName {
  std::string parent;
  std::string name;
};
FsResult<NewName> split_new_name(std::string_view path);

}  // namespace quorvelfs_core::vfs
