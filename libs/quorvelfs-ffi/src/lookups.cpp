// The read-only lookups: attributes, identifiers, listings and link targets.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "c_call.hpp"
#include "name_list.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "quorvelfs_ffi/attribute_record.hpp"
#include "quorvelfs_ffi/branch_path.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::Attributes;
using quorvelfs_core::BranchId;
using quorvelfs_core::FsErrorKind;
using quorvelfs_core::FsResult;
using quorvelfs_core::vfs::Caller;
using Class = BranchPath::Class;

constexpr std::string_view kBranchesName = "branches";
constexpr std::uint8_t kDirectoryKind = 1;

bool branch_exists(FsCore& engine, BranchId branch) {
  const auto branches = engine.branch_list();
  return std::ranges::any_of(branches, [&](const auto& listed) { return listed.id == branch; });
}

struct Identity {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
};

// An object's ids in a branch. `lower_only_branch` is the branch the
// lower-only id is formed with. An object the lower layer provided keeps the
// id its lower path gives it through its copy-up, and under every name it is
// linked to or renamed to after it: the copy records that path's hash. So
// the kernel keeps one inode of it, with one page cache, size and lock set;
// a second id for the new name would be a second file to the kernel. An
// object the upper tree made itself keeps its node's id even where the lower
// layer has the path (a file made where a lower one was removed): the lower
// path's id would make it the removed file to the kernel, whose pages and
// size it would take over while that file is still held open.
FsResult<Identity> object_identity(FsCore& engine, Caller caller, BranchId branch,
                                   BranchId lower_only_branch, std::string_view path) {
  const auto resolved =
      engine.resolver().resolve(branch, path, engine.processes().user(caller.pid));
  if (!resolved) {
    if (resolved.error() != FsErrorKind::NotFound)
      return std::unexpected(resolved.error());
    const auto lower = engine.getattr(caller, path);
    if (!lower)
      return std::unexpected(FsErrorKind::NotFound);
    return Identity{.id = lower_only_id(lower_only_branch, path, lower->lower_inode)};
  }
  const auto origin = engine.upper_tree().stable_ino(branch, resolved->node);
  // A copy of a lower object is known by its origin's id, with no parent's.
  return Identity{.id = upper_object_id(lower_only_branch, origin, resolved->node),
                  .parent = origin ? 0 : resolved->parent.value_or(0)};
}

// Where the object a volume path names is looked up: as whom, in which
// branch, with which branch its lower-only id is formed, and at which path
// of that branch.
struct ObjectPlace {
  Caller caller;
  BranchId branch;
  BranchId lower_only_branch;
  std::string_view path;
};

// A directory this interface makes up (the branches directory and each
// branch's root), by its ids, or the place of an object of a branch's tree.
using PathPlace = std::variant<Identity, ObjectPlace>;

FsResult<PathPlace> place_of(FsCore& engine, std::uint32_t pid, std::string_view path) {
  const BranchPath classified = resolve_branch_path(path);
  switch (classified.kind) {
    case Class::BranchesDir:
      return Identity{.id = kBranchesDirectoryId, .parent = kBranchesDirectoryParentId};
    case Class::BranchRoot:
      if (!branch_exists(engine, classified.branch))
        return std::unexpected(FsErrorKind::NotFound);
      return Identity{.id = branch_directory_id(classified.branch), .parent = kBranchesDirectoryId};
    case Class::InBranch:
      return ObjectPlace{Caller(pid, classified.branch), classified.branch, classified.branch,
                         classified.rest};
    case Class::Root:
    case Class::Plain:
      break;
  }
  const auto& processes = engine.processes();
  return ObjectPlace{Caller(pid), processes.branch_of(Caller(pid)),
                     processes.binding(pid).value_or(BranchId::default_branch()), path};
}

FsResult<Identity> identity_of(FsCore& engine, std::uint32_t pid, std::string_view path) {
  const PathPlace place = QV_TRY(place_of(engine, pid, path));
  if (const auto* made_up = std::get_if<Identity>(&place))
    return *made_up;
  const auto& object = std::get<ObjectPlace>(place);
  return object_identity(engine, object.caller, object.branch, object.lower_only_branch,
                         object.path);
}

// An object's attributes with the id qf_resolve_id gives it.
struct AttributesAndId {
  Attributes attributes;
  std::uint64_t id = 0;
};

// What qf_getattr and qf_resolve_id answer for the object `object_path`
// names as `caller` sees it, from one walk: the walk that found the
// attributes says what the id is formed from, as object_identity forms it.
// `path` is the whole path the volume gave, walked again only where a
// backstore entry reconciled on the way may have made a node for it.
FsResult<AttributesAndId> object_looked_up(FsCore& engine, std::uint32_t pid,
                                           const ObjectPlace& object, std::string_view path) {
  using Source = FsCore::FoundAttributes::Source;
  FsCore::FoundAttributes found = QV_TRY(engine.getattr_found(object.caller, object.path));
  std::uint64_t id = 0;
  switch (found.source) {
    case Source::upper:
      id = upper_object_id(object.lower_only_branch,
                           engine.upper_tree().stable_ino(found.branch, found.node), found.node);
      break;
    case Source::lower:
      id = lower_only_id(object.lower_only_branch, object.path, found.attributes.lower_inode);
      break;
    case Source::backstore:
      id = QV_TRY(identity_of(engine, pid, path)).id;
      break;
  }
  return AttributesAndId{.attributes = std::move(found.attributes), .id = id};
}

FsResult<AttributesAndId> looked_up(FsCore& engine, std::uint32_t pid, std::string_view path) {
  const PathPlace place = QV_TRY(place_of(engine, pid, path));
  if (const auto* made_up = std::get_if<Identity>(&place)) {
    return AttributesAndId{
        .attributes = synthetic_directory_attributes(quorvelfs_core::vfs::current_timestamp()),
        .id = made_up->id};
  }
  return object_looked_up(engine, pid, std::get<ObjectPlace>(place), path);
}

// Where the children of a listed directory are looked up: as whom, in
// which branch, with which branch a lower-only id is formed, the
// directory's path in that branch, and how the path of each child of it
// is classified.
struct ChildScope {
  Caller caller;
  BranchId branch;
  BranchId lower_only_branch;
  std::string_view directory;
  Class child_class = Class::Plain;
};

// The scope of the children of `classified`, none for the branches
// directory, whose children are made up.
std::optional<ChildScope> child_scope(FsCore& engine, std::uint32_t pid,
                                      const BranchPath& classified, std::string_view path) {
  switch (classified.kind) {
    case Class::BranchesDir:
      return std::nullopt;
    case Class::BranchRoot:
      return ChildScope{Caller(pid, classified.branch), classified.branch, classified.branch, "/",
                        Class::InBranch};
    case Class::InBranch:
      return ChildScope{Caller(pid, classified.branch), classified.branch, classified.branch,
                        classified.rest, Class::InBranch};
    case Class::Root:
    case Class::Plain:
      break;
  }
  const auto& processes = engine.processes();
  return ChildScope{Caller(pid), processes.branch_of(Caller(pid)),
                    processes.binding(pid).value_or(BranchId::default_branch()), path,
                    Class::Plain};
}

// The id object_identity gives an upper child.
std::uint64_t id_of(const quorvelfs_core::vfs::ExactChild& child, BranchId lower_only_branch) {
  return upper_object_id(lower_only_branch, child.stable_ino, child.node);
}

// A listing's children are looked up this many at a time under one hold of
// the engine's node tables; a create elsewhere waits for no more than one
// batch.
constexpr std::size_t kChildrenPerLookup = 1024;

// How the id of a listed entry is settled: in a batch of look-ups in its
// directory's node, alone (by its own path), or not at all here (left 0,
// for the volume to look up).
enum class Settling : std::uint8_t { in_batch, alone, not_here };

// Gives `entries`, children of the directory node `directory` of `branch`
// (none: no batch serves), ids a batch at a time: each entry `settling`
// puts in a batch is looked up with the others under one hold of the node
// tables (Resolver::exact_children), and gets the id object_identity gives
// the child found. `alone(entry)` settles the entries `settling` leaves to
// it and those a batch does not settle.
template <class SettlingOf, class Alone>
void identify_in_batches(FsCore& engine, BranchId branch,
                         std::optional<quorvelfs_core::NodeId> directory,
                         const std::optional<quorvelfs_core::User>& user,
                         BranchId lower_only_branch, std::vector<ListedEntry>& entries,
                         SettlingOf settling_of, Alone alone) {
  std::vector<std::size_t> batched;
  std::vector<std::string_view> names;
  for (std::size_t first = 0; first < entries.size(); first += kChildrenPerLookup) {
    const std::size_t end = std::min(entries.size(), first + kChildrenPerLookup);
    batched.clear();
    names.clear();
    for (std::size_t index = first; index < end; ++index) {
      switch (settling_of(entries[index])) {
        case Settling::in_batch:
          if (directory) {
            batched.push_back(index);
            names.push_back(entries[index].name);
            break;
          }
          [[fallthrough]];
        case Settling::alone:
          alone(entries[index]);
          break;
        case Settling::not_here:
          break;
      }
    }
    if (batched.empty())
      continue;
    const auto found = engine.resolver().exact_children(branch, *directory, names, user);
    for (std::size_t at = 0; at < batched.size(); ++at) {
      ListedEntry& entry = entries[batched[at]];
      if (found[at])
        entry.id = id_of(*found[at], lower_only_branch);
      else
        alone(entry);
    }
  }
}

// Gives each of `entries`, the children of `path`, the id qf_resolve_id
// gives its path. The directory is walked once, and its children are
// looked up a batch at a time (identify_in_batches). A child the batch
// does not settle that the lower layer's listing gave has the id of a
// lower-only object, formed from the host inode number the listing read:
// no upper child of its name replaced it there, so a walk of its path
// would end in the lower layer too and read the same status again, one
// child at a time (the first `git status` after a mount lists every lower
// directory). Where permissions are enforced, the walk may refuse what
// the listing showed, so it decides. Any other child is looked up by its
// path alone. A name that is no UTF-8 (a raw name) is left for the volume
// to look up, as the C calls take UTF-8 paths alone.
void identify_children(FsCore& engine, std::uint32_t pid, std::string_view path,
                       std::vector<ListedEntry>& entries) {
  const BranchPath classified = resolve_branch_path(path);
  const std::optional<ChildScope> scope = child_scope(engine, pid, classified, path);
  std::optional<quorvelfs_core::User> user;
  std::optional<quorvelfs_core::NodeId> directory;
  if (scope) {
    user = engine.processes().user(scope->caller.pid);
    if (const auto resolved = engine.resolver().resolve(scope->branch, scope->directory, user))
      directory = resolved->node;
  }
  const bool listing_settles_lower = scope && !engine.resolver().enforcing();
  // Whether the child's path is classified as the directory's children
  // are: only then does the directory's scope serve it.
  const auto in_scope = [&](const std::string& child) {
    return scope && resolve_branch_path(child).kind == scope->child_class;
  };
  const auto settling_of = [&](const ListedEntry& entry) {
    const std::string child = quorvelfs_core::join_path(path, entry.name);
    if (!qv_base::is_valid_utf8(child))
      return Settling::not_here;
    return in_scope(child) ? Settling::in_batch : Settling::alone;
  };
  const auto identify_alone = [&](ListedEntry& entry) {
    const std::string child = quorvelfs_core::join_path(path, entry.name);
    if (listing_settles_lower && entry.lower_inode && in_scope(child)) {
      entry.id =
          lower_only_id(scope->lower_only_branch,
                        quorvelfs_core::join_path(scope->directory, entry.name), entry.lower_inode);
      return;
    }
    if (const auto identity = identity_of(engine, pid, child))
      entry.id = identity->id;
  };
  identify_in_batches(engine, scope ? scope->branch : BranchId::default_branch(), directory, user,
                      scope ? scope->lower_only_branch : BranchId::default_branch(), entries,
                      settling_of, identify_alone);
}

std::vector<std::string> entry_names(const std::vector<FsCore::ListingEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& [entry, attributes] : entries)
    names.push_back(entry.name);
  return names;
}

// Every name of a listing of the branch's directory; the listing never
// outlives the call. An error while reading ends the list.
FsResult<std::vector<std::string>> branch_directory_names(FsCore& engine, Caller caller,
                                                          std::string_view path) {
  const auto listing = QV_TRY(engine.opendir(caller, path));
  std::vector<std::string> names;
  for (auto entry = engine.readdir(caller.pid, listing); entry && *entry;
       entry = engine.readdir(caller.pid, listing)) {
    names.push_back(std::move((*entry)->name));
  }
  static_cast<void>(engine.close(caller.pid, listing));
  return names;
}

FsResult<std::vector<std::string>> directory_names(FsCore& engine, std::uint32_t pid,
                                                   std::string_view path) {
  const BranchPath classified = resolve_branch_path(path);
  switch (classified.kind) {
    case Class::Root: {
      // The root's own listing may fail (a lower layer gone, say); the
      // branches directory is shown regardless.
      const auto entries = engine.readdir_plus_raw(Caller(pid), "/");
      std::vector<std::string> names = entries ? entry_names(*entries) : std::vector<std::string>{};
      names.emplace_back(kBranchesName);
      return names;
    }
    case Class::BranchesDir: {
      std::vector<std::string> names;
      for (const auto& branch : engine.branch_list())
        names.push_back(branch.id.to_string());
      return names;
    }
    case Class::BranchRoot:
      return branch_directory_names(engine, Caller(pid, classified.branch), "/");
    case Class::InBranch:
      return branch_directory_names(engine, Caller(pid, classified.branch), classified.rest);
    case Class::Plain:
      break;
  }
  return entry_names(QV_TRY(engine.readdir_plus_raw(Caller(pid), path)));
}

// The entries of a listing with attributes, each with its kind; the names
// move over, as a listing of a big directory is megabytes of them.
std::vector<ListedEntry> kinded_entries(std::vector<FsCore::ListingEntry> listed) {
  std::vector<ListedEntry> entries;
  entries.reserve(listed.size());
  for (auto& [entry, attributes] : listed)
    entries.push_back({.name = std::move(entry.name),
                       .kind = kind_byte(attributes),
                       .id = 0,
                       .lower_inode = attributes.lower_inode});
  return entries;
}

// The names of a branch's directory at `path` (listed without attributes),
// each with the kind its own attributes give; a file where they cannot be
// read, as for a name gone meanwhile.
FsResult<std::vector<ListedEntry>> branch_directory_entries(FsCore& engine, Caller caller,
                                                            std::string_view path) {
  std::vector<ListedEntry> entries;
  for (std::string& name : QV_TRY(branch_directory_names(engine, caller, path))) {
    const auto attributes = engine.getattr(caller, quorvelfs_core::join_path(path, name));
    const std::uint8_t kind = attributes ? kind_byte(*attributes) : std::uint8_t{0};
    entries.push_back({.name = std::move(name), .kind = kind});
  }
  return entries;
}

// The entries qf_readdir names, each with its kind and the id
// qf_resolve_id gives its path: one call where a look-up of each name would
// resolve its path twice more.
FsResult<std::vector<ListedEntry>> directory_entries(FsCore& engine, std::uint32_t pid,
                                                     std::string_view path) {
  const BranchPath classified = resolve_branch_path(path);
  std::vector<ListedEntry> entries;
  switch (classified.kind) {
    case Class::Root: {
      auto listed = engine.readdir_plus_raw(Caller(pid), "/");
      if (listed)
        entries = kinded_entries(std::move(*listed));
      entries.push_back({.name = std::string(kBranchesName), .kind = kDirectoryKind});
      break;
    }
    case Class::BranchesDir:
      for (const auto& branch : engine.branch_list())
        entries.push_back({.name = branch.id.to_string(), .kind = kDirectoryKind});
      break;
    case Class::BranchRoot:
      entries = QV_TRY(branch_directory_entries(engine, Caller(pid, classified.branch), "/"));
      break;
    case Class::InBranch:
      entries =
          QV_TRY(branch_directory_entries(engine, Caller(pid, classified.branch), classified.rest));
      break;
    case Class::Plain:
      entries = kinded_entries(QV_TRY(engine.readdir_plus_raw(Caller(pid), path)));
      break;
  }
  identify_children(engine, pid, path, entries);
  return entries;
}

// The entries of the directory node `directory` of the default branch,
// listed by that node, each with the id qf_resolve_id gives its path where
// a batch of look-ups in the node settles it (Resolver::exact_children),
// else 0, which the volume settles by the child's path; nothing where the
// engine takes the listing only by path.
std::optional<FsResult<std::vector<ListedEntry>>> directory_entries_in(
    FsCore& engine, std::uint32_t pid, quorvelfs_core::NodeId directory) {
  auto listed = engine.readdir_plus_raw_in(Caller(pid), directory);
  if (!listed)
    return std::nullopt;
  if (!*listed)
    return FsResult<std::vector<ListedEntry>>(std::unexpected(listed->error()));
  std::vector<ListedEntry> entries = kinded_entries(std::move(**listed));
  // No process is bound to a branch while a listing goes by node. An
  // entry a batch does not settle keeps id 0: its path decides.
  const BranchId branch = BranchId::default_branch();
  identify_in_batches(
      engine, branch, directory, engine.processes().user(pid), branch, entries,
      [](const ListedEntry& entry) {
        return qv_base::is_valid_utf8(entry.name) ? Settling::in_batch : Settling::not_here;
      },
      [](ListedEntry&) {});
  return entries;
}

}  // namespace
}  // namespace quorvelfs_ffi

using namespace quorvelfs_ffi;  // NOLINT(google-build-using-namespace): the C entry points

extern "C" int32_t qf_getattr(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                              uint64_t buffer_size) {
  const void* sized_buffer = buffer_size == 0 ? nullptr : buffer;
  return engine_call(handle, {path}, {sized_buffer}, [&](FsCore& engine) -> std::int32_t {
    const BranchPath classified = resolve_branch_path(path);
    switch (classified.kind) {
      case Class::BranchRoot:
        if (!branch_exists(engine, classified.branch))
          return kQfNotFound;
        [[fallthrough]];
      case Class::BranchesDir:
        return answer_attributes(
            synthetic_directory_attributes(quorvelfs_core::vfs::current_timestamp()), buffer,
            buffer_size);
      case Class::InBranch:
        return answer_attributes(engine.getattr(Caller(pid, classified.branch), classified.rest),
                                 buffer, buffer_size);
      case Class::Root:
      case Class::Plain:
        break;
    }
    return answer_attributes(engine.getattr(Caller(pid), path), buffer, buffer_size);
  });
}

extern "C" int32_t qf_resolve_id(uint64_t handle, uint32_t pid, const char* path, uint64_t* out_id,
                                 uint64_t* out_parent_id) {
  return engine_call(handle, {path}, {out_id}, [&](FsCore& engine) -> std::int32_t {
    const auto identity = identity_of(engine, pid, path);
    if (!identity)
      return fs_error_to_qf_result(identity.error());
    *out_id = identity->id;
    if (out_parent_id != nullptr)
      *out_parent_id = identity->parent;
    return kQfSuccess;
  });
}

extern "C" int32_t qf_lookup(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                             uint64_t buffer_size, uint64_t* out_id) {
  const void* sized_buffer = buffer_size == 0 ? nullptr : buffer;
  return engine_call(handle, {path}, {sized_buffer, out_id}, [&](FsCore& engine) -> std::int32_t {
    const auto found = looked_up(engine, pid, path);
    if (!found)
      return fs_error_to_qf_result(found.error());
    const std::int32_t answered = answer_attributes(found->attributes, buffer, buffer_size);
    if (answered == kQfSuccess)
      *out_id = found->id;
    return answered;
  });
}

extern "C" int32_t qf_readdir(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                              uint64_t buffer_size, uint64_t* used_length) {
  return engine_call(handle, {path}, {buffer, used_length}, [&](FsCore& engine) -> std::int32_t {
    const auto names = directory_names(engine, pid, path);
    if (!names)
      return fs_error_to_qf_result(names.error());
    return pack_names(*names, buffer, buffer_size, used_length);
  });
}

extern "C" int32_t qf_readdir_entries(uint64_t handle, uint32_t pid, const char* path,
                                      uint8_t* buffer, uint64_t buffer_size,
                                      uint64_t* used_length) {
  return engine_call(handle, {path}, {buffer, used_length}, [&](FsCore& engine) -> std::int32_t {
    const auto entries = directory_entries(engine, pid, path);
    if (!entries)
      return fs_error_to_qf_result(entries.error());
    return pack_entries(*entries, buffer, buffer_size, used_length);
  });
}

extern "C" int32_t qf_readdir_entries_in(uint64_t handle, uint32_t pid, uint64_t directory,
                                         uint8_t* buffer, uint64_t buffer_size,
                                         uint64_t* used_length) {
  return engine_call(handle, {}, {buffer, used_length}, [&](FsCore& engine) -> std::int32_t {
    // The root lists the branches directory besides its node's children.
    if (directory == quorvelfs_core::kRootNodeId)
      return kQfTakenByPathOnly;
    const auto entries = directory_entries_in(engine, pid, directory);
    if (!entries)
      return kQfTakenByPathOnly;
    if (!*entries)
      return fs_error_to_qf_result(entries->error());
    return pack_entries(**entries, buffer, buffer_size, used_length);
  });
}

extern "C" int32_t qf_readlink(uint64_t handle, uint32_t pid, const char* path, uint8_t* buffer,
                               uint64_t buffer_size) {
  const void* sized_buffer = buffer_size == 0 ? nullptr : buffer;
  return engine_call(handle, {path}, {sized_buffer}, [&](FsCore& engine) -> std::int32_t {
    const BranchPath classified = resolve_branch_path(path);
    const auto target = classified.in_branch()
                            ? engine.readlink(Caller(pid, classified.branch), classified.rest)
                            : engine.readlink(Caller(pid), path);
    if (!target)
      return fs_error_to_qf_result(target.error());
    const std::size_t copied = std::min<std::uint64_t>(target->size(), buffer_size - 1);
    std::memcpy(buffer, target->data(), copied);
    buffer[copied] = 0;
    return kQfSuccess;
  });
}
