#pragma once
// The engine's callers: the identity each process registered with, the
// branch it is bound to, and the registration keys through which a new
// process inherits a binding.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "quorvelfs_core/ids.hpp"
#include "quorvelfs_core/types.hpp"
#include "quorvelfs_core/vfs/caller.hpp"
#include "quorvelfs_core/vfs/guarded.hpp"

namespace quorvelfs_core::vfs {

class ProcessRegistry {
 public:
  // Registers `pid` with its identity (groups deduplicated, `gid` appended
  // when missing) and, for a new pid, lets it inherit the binding of the
  // first bound process along the chain of group keys. Returns the pid.
  Pid register_process(Pid pid, std::uint32_t group_key, std::uint32_t uid, std::uint32_t gid,
                       const std::vector<std::uint32_t>& groups);
  // True when the pid was already registered (its identity is then updated).
  bool upsert_identity(Pid pid, std::uint32_t uid, std::uint32_t gid,
                       std::vector<std::uint32_t> groups);

  [[nodiscard]] std::optional<User> user(Pid pid) const;
  // The pid's binding, or none when it is unbound.
  [[nodiscard]] std::optional<BranchId> binding(Pid pid) const;
  // The branch an operation of `caller` runs in: the one it names, else its
  // binding, else the default branch.
  [[nodiscard]] BranchId branch_of(const Caller& caller) const;

  // Whether any process is bound to a branch: while none is, every
  // caller that names no branch works in the default branch.
  [[nodiscard]] bool any_bound() const;
  // The processes bound to `branch`.
  [[nodiscard]] std::vector<Pid> bound_to(BranchId branch) const;
  void unbind(const std::vector<Pid>& pids);

 private:
  friend class TemporaryBranchBinding;

  mutable Guarded<std::unordered_map<Pid, BranchId>> bindings_;
  mutable Guarded<std::unordered_map<Pid, User>> identities_;
  mutable Guarded<std::unordered_map<Pid, std::uint32_t>> process_keys_;
};

// Binds a process to a branch for one scope and restores its previous
// binding (or none) when the scope ends, however it ends.
class TemporaryBranchBinding {
 public:
  TemporaryBranchBinding(ProcessRegistry& registry, Pid pid, BranchId branch);
  ~TemporaryBranchBinding();
  TemporaryBranchBinding(const TemporaryBranchBinding&) = delete;
  TemporaryBranchBinding& operator=(const TemporaryBranchBinding&) = delete;

 private:
  std::optional<BranchId> previous_;
  ProcessRegistry& registry_;
  Pid pid_;
};

}  // namespace quorvelfs_core::vfs
