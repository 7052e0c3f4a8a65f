#pragma once
// The volume shows a "branches" directory at its root with one directory per
// branch, named by the branch's 16-digit id; below one of those a caller
// sees that branch's tree whatever branch it is bound to. This is how a
// volume path is recognised as one of those.

#include <cstdint>
#include <string_view>

#include "quorvelfs_core/ids.hpp"

namespace quorvelfs_ffi {

struct BranchPath {
  enum class Class : std::uint8_t {
    Root,         // exactly "/"
    BranchesDir,  // "branches" or "/branches"
    BranchRoot,   // "/branches/<id>"
    InBranch,     // "/branches/<id>/..."
    Plain,        // anything else, used unchanged
  };

  Class kind = Class::Plain;
  // BranchRoot and InBranch: the branch the path names.
  quorvelfs_core::BranchId branch;
  // InBranch: the path inside the branch, from the "/" after the id on
  // (a view into the classified path).
  std::string_view rest;

  [[nodiscard]] bool in_branch() const { return kind == Class::InBranch; }
};

// Only one leading "/" is dropped ("//branches" is plain); the id is exactly
// 16 lowercase hex digits, and a path with any other id text is plain.
[[nodiscard]] BranchPath resolve_branch_path(std::string_view path);

}  // namespace quorvelfs_ffi
