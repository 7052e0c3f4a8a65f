// The calls that change names and metadata. A path below a branch
// directory acts in that branch (the branch form); every other path acts in
// the caller's own branch, unchanged.

#include <array>
#include <cstdint>

#include "branch_form.hpp"
#include "c_call.hpp"
#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "quorvelfs_ffi/branch_path.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "qv_base/try.hpp"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::FsResult;
using quorvelfs_core::vfs::Caller;

// The single-path call in branch form: checks, engine lookup, then
// `operation(engine, caller, path)` with the caller and path it runs with.
template <class Operation>
std::int32_t branch_form_call(EngineHandle handle, std::uint32_t pid, const char* path,
                              Operation&& operation) {
  return engine_call(handle, {path}, {}, [&](FsCore& engine) {
    const BranchForm target = branch_form(pid, path);
    return result_code(operation(engine, target.caller, target.path));
  });
}

// Where two paths of one call lie, and what a call does in each case.
enum class PairPlacement : std::uint8_t { SameBranch, DifferentBranches, OneInBranch, Neither };
enum class PairAction : std::uint8_t { BranchForm, Plain, Refuse };

struct PairRule {
  PairAction same_branch;
  PairAction different_branches;
  PairAction one_in_branch;
  PairAction neither;

  [[nodiscard]] PairAction action(PairPlacement placement) const {
    switch (placement) {
      case PairPlacement::SameBranch:
        return same_branch;
      case PairPlacement::DifferentBranches:
        return different_branches;
      case PairPlacement::OneInBranch:
        return one_in_branch;
      case PairPlacement::Neither:
        break;
    }
    return neither;
  }
};

// A link or rename between a branch path and a plain one would tie an object
// to two trees (the plain engine would only read the branch path as a name
// that does not exist); such a pair is refused as two mounts would refuse it.
constexpr PairRule kLinkRule{PairAction::BranchForm, PairAction::Refuse, PairAction::Refuse,
                             PairAction::Plain};
constexpr PairRule kRenameRule{PairAction::BranchForm, PairAction::Refuse, PairAction::Refuse,
                               PairAction::Plain};

template <class Operation>
std::int32_t on_path_pair(const PairRule& rule, std::uint32_t pid, std::string_view first,
                          std::string_view second, Operation&& operation) {
  const BranchPath a = resolve_branch_path(first);
  const BranchPath b = resolve_branch_path(second);
  const PairPlacement placement =
      a.in_branch() && b.in_branch()
          ? (a.branch == b.branch ? PairPlacement::SameBranch : PairPlacement::DifferentBranches)
      : a.in_branch() || b.in_branch() ? PairPlacement::OneInBranch
                                       : PairPlacement::Neither;
  switch (rule.action(placement)) {
    case PairAction::BranchForm:
      return result_code(operation(Caller(pid, a.branch), a.rest, b.rest));
    case PairAction::Plain:
      return result_code(operation(Caller(pid), first, second));
    case PairAction::Refuse:
      break;
  }
  return kQfCrossDevice;
}

quorvelfs_core::vfs::NodeTimes node_times(const std::array<std::int64_t, 4>& seconds) {
  quorvelfs_core::vfs::NodeTimes times;
  times.times = seconds;
  return times;
}

// In a branch the times go straight onto the node the path names there;
// the branch directories are the volume's own, and their callers are
// trusted with them.
FsResult<void> set_times_in_branch(FsCore& engine, Caller caller, std::string_view path,
                                   const quorvelfs_core::vfs::NodeTimes& times) {
  const auto resolved =
      QV_TRY(engine.resolver().resolve(*caller.branch, path, engine.processes().user(caller.pid)));
  engine.upper_tree().set_times(*caller.branch, resolved.node, times);
  return {};
}

}  // namespace
}  // namespace quorvelfs_ffi

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points
using quorvelfs_core::vfs::Caller;

extern "C" int32_t qf_mkdir(uint64_t handle, uint32_t pid, const char* path, uint32_t mode) {
  return branch_form_call(handle, pid, path,
                          [&](FsCore& engine, Caller caller, std::string_view target) {
                            return engine.mkdir(caller, target, mode);
                          });
}

extern "C" int32_t qf_mknod(uint64_t handle, uint32_t pid, const char* path, uint32_t mode,
                            uint64_t device) {
  return branch_form_call(handle, pid, path,
                          [&](FsCore& engine, Caller caller, std::string_view target) {
                            return engine.mknod(caller, target, mode, device);
                          });
}

extern "C" int32_t qf_symlink(uint64_t handle, uint32_t pid, const char* target,
                              const char* link_path) {
  // The target is stored, never interpreted: its bytes need not be UTF-8,
  // and come back from qf_readlink exactly as given.
  return engine_call(handle, {link_path}, {target}, [&](FsCore& engine) {
    const BranchForm link = branch_form(pid, link_path);
    return result_code(engine.symlink(link.caller, target, link.path, quorvelfs_core::LinkKind{0}));
  });
}

extern "C" int32_t qf_link(uint64_t handle, uint32_t pid, const char* existing_path,
                           const char* new_path) {
  return engine_call(handle, {existing_path, new_path}, {}, [&](FsCore& engine) {
    return on_path_pair(kLinkRule, pid, existing_path, new_path,
                        [&](Caller caller, std::string_view existing, std::string_view created) {
                          return engine.link(caller, existing, created);
                        });
  });
}

extern "C" int32_t qf_rename(uint64_t handle, uint32_t pid, const char* source_path,
                             const char* destination_path) {
  return engine_call(handle, {source_path, destination_path}, {}, [&](FsCore& engine) {
    return on_path_pair(kRenameRule, pid, source_path, destination_path,
                        [&](Caller caller, std::string_view from, std::string_view to) {
                          return engine.rename(caller, from, to, FsCore::kRenamePosix);
                        });
  });
}

extern "C" int32_t qf_unlink(uint64_t handle, uint32_t pid, const char* path) {
  return branch_form_call(handle, pid, path,
                          [&](FsCore& engine, Caller caller, std::string_view target) {
                            return engine.unlink(caller, target);
                          });
}

extern "C" int32_t qf_rmdir(uint64_t handle, uint32_t pid, const char* path) {
  return branch_form_call(handle, pid, path,
                          [&](FsCore& engine, Caller caller, std::string_view target) {
                            return engine.rmdir(caller, target);
                          });
}

extern "C" int32_t qf_truncate(uint64_t handle, uint32_t pid, const char* path, uint64_t size) {
  return branch_form_call(handle, pid, path,
                          [&](FsCore& engine, Caller caller, std::string_view target) {
                            return engine.truncate(caller, target, size);
                          });
}

extern "C" int32_t qf_set_mode(uint64_t handle, uint32_t pid, const char* path, uint32_t mode) {
  return branch_form_call(handle, pid, path,
                          [&](FsCore& engine, Caller caller, std::string_view target) {
                            return engine.set_mode(caller, target, mode);
                          });
}

extern "C" int32_t qf_set_owner(uint64_t handle, uint32_t pid, const char* path, uint32_t uid,
                                uint32_t gid) {
  return branch_form_call(handle, pid, path,
                          [&](FsCore& engine, Caller caller, std::string_view target) {
                            return engine.set_owner(caller, target, uid, gid);
                          });
}

extern "C" int32_t qf_set_times(uint64_t handle, uint32_t pid, const char* path,
                                int64_t access_time, int64_t modification_time, int64_t change_time,
                                int64_t creation_time) {
  const auto times = node_times({access_time, modification_time, change_time, creation_time});
  return branch_form_call(
      handle, pid, path, [&](FsCore& engine, Caller caller, std::string_view target) {
        return caller.names_branch() ? set_times_in_branch(engine, caller, target, times)
                                     : engine.set_times(caller, target, times);
      });
}
