#pragma once
// Who asks for an operation, and in which branch it runs.

#include <cstdint>
#include <optional>

#include "quorvelfs_core/ids.hpp"

namespace quorvelfs_core::vfs {

using Pid = std::uint32_t;
using HandleId = std::uint64_t;

// A calling process, and the branch it names. Without one the operation runs
// in the branch the process is bound to (the default branch when unbound)
// and does the host mirroring that branch's callers expect; the C interface
// names a branch for paths below its branch directory, and such an operation
// stays inside that branch's tree.
struct Caller {
  // The process in the branch it is bound to.
  Caller(Pid process) : pid(process) {}  // NOLINT(google-explicit-constructor)
  Caller(Pid process, BranchId named) : pid(process), branch(named) {}

  [[nodiscard]] bool names_branch() const { return branch.has_value(); }

  Pid pid = 0;
  std::optional<BranchId> branch;
};

}  // namespace quorvelfs_core::vfs
