// Nodes for objects that exist on the host before the engine knows them: a
// lower object brought into a branch by an interposed copy-up, or a file an
// interposed process made directly in the backstore tree.

#include <sys/stat.h>

#include <bit>

#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/siphash.hpp"
#include "quorvelfs_core/vfs/casefold.hpp"
#include "quorvelfs_core/vfs/fs_core.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"

namespace quorvelfs_core::vfs {
namespace {

// A node of the host object's kind and owner, with no content of its own.
Node host_backed_node(NodeId id, std::string_view path, const Attributes& attributes,
                      std::optional<std::uint64_t> host_identity) {
  Node node;
  node.id = id;
  node.stable_ino = FsCore::path_hash(path);
  node.host_identity = host_identity;
  if (attributes.is_dir)
    node.kind = Node::Dir{};
  else
    node.kind = Node::File{};
  for (std::size_t i = 0; i < attributes.times.size(); ++i) {
    node.times[i] = static_cast<std::int64_t>(attributes.times[i].seconds);
    node.nsecs[i] = attributes.times[i].nanoseconds;
  }
  node.mode = attributes.mode & 07777;
  node.uid = attributes.uid;
  node.gid = attributes.gid;
  node.nlink = attributes.is_dir ? 2 : 1;
  return node;
}

// The last name of a host path, when it is a normal name.
std::optional<std::string> host_name(std::string_view host_path) {
  const std::vector<std::string_view> components = split_components(host_path);
  if (components.empty() || components.back() == "." || components.back() == "..")
    return std::nullopt;
  return qv_base::utf8_lossy(components.back());
}

}  // namespace

std::uint64_t FsCore::path_hash(std::string_view path) {
  SipHasher13 hasher;
  std::uint64_t accumulator = 0;
  std::size_t start = 0;
  for (std::size_t index = 0; start <= path.size(); ++index) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || (component == "." && index > 0))
      continue;
    hasher.write(component);
    accumulator = std::rotr(accumulator + component.size(), 2);
  }
  hasher.write_u64_le(accumulator);
  return hasher.finish();
}

FsResult<NodeId> FsCore::register_fd_node(Pid pid, std::string_view path,
                                          std::string_view host_path, const Attributes& attributes,
                                          std::optional<std::uint64_t> host_identity) {
  return register_fd_node_in_branch(branch_for_process(pid), pid, path, host_path, attributes,
                                    host_identity);
}

FsResult<NodeId> FsCore::register_fd_node_in_branch(BranchId branch, Pid pid, std::string_view path,
                                                    std::string_view host_path,
                                                    const Attributes& attributes,
                                                    std::optional<std::uint64_t> host_identity) {
  const std::optional<User> user = user_for_process(pid);
  const NameSplit split = split_parent_name(path);
  const std::optional<std::string> host_parent = split_parent_name(host_path).parent;

  // Parents first: from the lower layer where it shows them, else from the
  // backstore tree where an interposed process made them.
  if (split.parent && host_parent && *host_parent != "." && *host_parent != "/" &&
      !resolve_path_impl(branch, *split.parent, user).has_value()) {
    if (lower_ && lower_visible_in_branch(branch, *host_parent)) {
      if (const auto lower = lower_->stat(*host_parent); lower && lower->is_dir) {
        QV_TRY(
            register_lower_copyup_node_in_branch(branch, pid, *split.parent, *host_parent, *lower));
      }
    }
    if (!resolve_path_impl(branch, *split.parent, user).has_value()) {
      if (const auto directory = backstore_host_path(*host_parent)) {
        if (const auto status = host_->lstat(*directory); status && S_ISDIR(status->st_mode)) {
          QV_TRY(register_fd_node_in_branch(branch, pid, *split.parent, *host_parent,
                                            attributes_from_host_metadata(*status), std::nullopt));
        }
      }
    }
  }

  const NodeId parent =
      QV_TRY(resolve_path_impl(branch, split.parent ? *split.parent : path, user)).node;
  const std::optional<std::string> name = host_name(host_path);
  if (!name)
    return std::unexpected(FsErrorKind::InvalidArgument);

  {
    auto tables = node_tables_->lock();
    const Node* directory = tables->get(branch, parent);
    if (directory != nullptr && directory->dir() != nullptr) {
      const auto& children = directory->dir()->children;
      if (const std::string* key = casefold::find_key(children, *name, ignore_case())) {
        const NodeId existing = children.at(*key);
        const Node* found = tables->get(branch, existing);
        // A name already standing for an object of this kind is kept.
        if ((found == nullptr && !attributes.is_dir) ||
            (found != nullptr && found->is_dir() == attributes.is_dir)) {
          return existing;
        }
      }
    }
  }

  const NodeId id = allocate_node_id();
  node_tables_->lock()->insert(branch, id, host_backed_node(id, path, attributes, host_identity));
  {
    auto tables = node_tables_->lock();
    const Node* directory = tables->get(branch, parent);
    // A parent that vanished meanwhile leaves the node unlinked.
    if (directory != nullptr && directory->dir() != nullptr) {
      casefold::insert(tables->get_mut(branch, parent)->dir()->children, *name, id, ignore_case());
    }
  }
  return id;
}

}  // namespace quorvelfs_core::vfs
