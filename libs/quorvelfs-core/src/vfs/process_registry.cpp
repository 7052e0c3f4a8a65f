/*
 * Keeps, per pid, a process's identity, the group key it was registered under and the branch it is
 * bound to, in three maps that each have their own lock. Registration fills the first two and may
 * copy a binding found by following the group keys; branch_of later turns a caller into a branch.
 * TemporaryBranchBinding overrides one binding for its own lifetime.
 */
#include "quorvelfs_core/vfs/process_registry.hpp"

#include <algorithm>
#include <set>

namespace quorvelfs_core::vfs {

Pid ProcessRegistry::register_process(Pid pid, std::uint32_t group_key, std::uint32_t uid,
                                      std::uint32_t gid, const std::vector<std::uint32_t>& groups) {
  std::vector<std::uint32_t> unique_groups;
  // Keeps first-seen order and makes sure gid is in the list: groups {5, 5, 7} with gid 9 become
  // {5, 7, 9}.
  for (std::uint32_t group : groups) {
    if (std::ranges::find(unique_groups, group) == unique_groups.end())
      unique_groups.push_back(group);
  }
  if (std::ranges::find(unique_groups, gid) == unique_groups.end())
    unique_groups.push_back(gid);

  // A known pid only has its identity refreshed; its group key and binding stay as they are.
  if (upsert_identity(pid, uid, gid, std::move(unique_groups)))
    return pid;
  process_keys_.lock()->insert_or_assign(pid, group_key);

  // Inherit the binding of the first bound process along the chain of group
  // keys; a chain that loops ends without one.
  std::optional<BranchId> inherited;
  {
    auto bindings = bindings_.lock();
    auto keys = process_keys_.lock();
    std::set<std::uint32_t> visited{group_key};
    // With keys {20: 10} and only 10 bound, a process registered under key 20 misses at 20, steps
    // to 10 and takes its branch.
    for (std::uint32_t key = group_key;;) {
      if (const auto bound = bindings->find(key); bound != bindings->end()) {
        inherited = bound->second;
        break;
      }
      const auto next = keys->find(key);
      if (next == keys->end())
        break;
      key = next->second;
      if (!visited.insert(key).second)
        break;
    }
  }
  if (inherited)
    bindings_.lock()->insert_or_assign(pid, *inherited);
  return pid;
}

bool ProcessRegistry::upsert_identity(Pid pid, std::uint32_t uid, std::uint32_t gid,
                                      std::vector<std::uint32_t> groups) {
  auto identities = identities_.lock();
  User user{std::move(groups), uid, gid};
  // try_emplace is given a copy, so user is still whole for the comparison and the move below.
  const auto [entry, inserted] = identities->try_emplace(pid, user);
  if (!inserted && entry->second != user)
    entry->second = std::move(user);
  return !inserted;
}

std::optional<User> ProcessRegistry::user(Pid pid) const {
  auto identities = identities_.lock();
  const auto found = identities->find(pid);
  return found == identities->end() ? std::nullopt : std::optional<User>(found->second);
}

std::optional<BranchId> ProcessRegistry::binding(Pid pid) const {
  auto bindings = bindings_.lock();
  const auto found = bindings->find(pid);
  return found == bindings->end() ? std::nullopt : std::optional<BranchId>(found->second);
}

BranchId ProcessRegistry::branch_of(const Caller& caller) const {
  if (caller.branch)
    return *caller.branch;
  return binding(caller.pid).value_or(BranchId::default_branch());
}

bool ProcessRegistry::any_bound() const {
  return !bindings_.lock()->empty();
}

std::vector<Pid> ProcessRegistry::bound_to(BranchId branch) const {
  std::vector<Pid> bound;
  auto bindings = bindings_.lock();
  for (const auto& [pid, bound_branch] : *bindings) {
    if (bound_branch == branch)
      bound.push_back(pid);
  }
  return bound;
}

// The group keys stay, so later registrations can still walk through these pids.
void ProcessRegistry::unbind(const std::vector<Pid>& pids) {
  auto bindings = bindings_.lock();
  for (Pid pid : pids)
    bindings->erase(pid);
}

TemporaryBranchBinding::TemporaryBranchBinding(ProcessRegistry& registry, Pid pid, BranchId branch)
    : registry_(registry), pid_(pid) {
  auto bindings = registry_.bindings_.lock();
  if (const auto found = bindings->find(pid); found != bindings->end())
    previous_ = found->second;
  (*bindings)[pid] = branch;
}

// Puts back what the constructor saw, so two bindings of one pid must end in reverse order.
TemporaryBranchBinding::~TemporaryBranchBinding() {
  auto bindings = registry_.bindings_.lock();
  if (previous_) {
    (*bindings)[pid_] = *previous_;
  } else {
    bindings->erase(pid_);
  }
}

}  // namespace quorvelfs_core::vfs
