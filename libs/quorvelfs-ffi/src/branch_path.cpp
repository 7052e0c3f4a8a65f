/*
 * Sorts a path into root, branches directory, one branch's root, inside a branch, or plain, by
 * stripping the leading slash, the fixed name and the id in turn.
 */
#include "quorvelfs_ffi/branch_path.hpp"

namespace quorvelfs_ffi {
namespace {

constexpr std::string_view kBranchesName = "branches";

BranchPath classified(BranchPath::Class kind, quorvelfs_core::BranchId branch = {},
                      std::string_view rest = {}) {
  return BranchPath{.kind = kind, .branch = branch, .rest = rest};
}

}  // namespace

BranchPath resolve_branch_path(std::string_view path) {
  using Class = BranchPath::Class;
  if (path == "/")
    return classified(Class::Root);
  if (path.starts_with('/'))
    path.remove_prefix(1);
  if (path == kBranchesName)
    return classified(Class::BranchesDir);
  // The slash test keeps a sibling such as "/branches2" plain.
  if (!path.starts_with(kBranchesName) || path.substr(kBranchesName.size(), 1) != "/")
    return classified(Class::Plain);
  const std::string_view below = path.substr(kBranchesName.size() + 1);
  const std::size_t slash = below.find('/');
  const auto branch = quorvelfs_core::BranchId::parse(below.substr(0, slash));
  if (!branch)
    return classified(Class::Plain);
  if (slash == std::string_view::npos)
    return classified(Class::BranchRoot, *branch);
  // The rest keeps its leading slash: "/branches/ID/a" gives "/a", and "/branches/ID/" gives "/"
  // here, not BranchRoot.
  return classified(Class::InBranch, *branch, below.substr(slash));
}

}  // namespace quorvelfs_ffi
