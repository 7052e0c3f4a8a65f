#pragma once
// The caller and path a single-path call runs with: a path below a branch
// directory acts in that branch, inside its tree; any other path acts in the
// caller's own branch, unchanged.

#include <cstdint>
#include <string_view>

#include "quorvelfs_core/vfs/caller.hpp"
#include "quorvelfs_ffi/branch_path.hpp"

namespace quorvelfs_ffi {

struct BranchForm {
  quorvelfs_core::vfs::Caller caller;
  // A view into the path the call was given.
  std::string_view path;
};

[[nodiscard]] inline BranchForm branch_form(std::uint32_t pid, std::string_view path) {
  const BranchPath classified = resolve_branch_path(path);
  if (classified.in_branch())
    return {quorvelfs_core::vfs::Caller(pid, classified.branch), classified.rest};
  return {quorvelfs_core::vfs::Caller(pid), path};
}

}  // namespace quorvelfs_ffi
