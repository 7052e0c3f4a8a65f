/*
 * Derives inode numbers from a salt and a path, and keeps a flag per thread that a scope object
 * raises for its lifetime.
 */
#include "quorvelfs_core/vfs/path_classify.hpp"

#include <bit>

#include "quorvelfs_core/siphash.hpp"

namespace quorvelfs_core::vfs {
namespace {

thread_local bool t_serves_vfs_paths = false;

}  // namespace

std::uint64_t generate_inode(std::uint64_t salt, std::string_view path, std::uint64_t mix) {
  SipHasher13 hasher;
  hasher.write_u64_le(path.size());
  hasher.write(path);
  return hasher.finish() ^ mix ^ std::rotl(salt, 32);
}

ServesVfsPathsScope::ServesVfsPathsScope() : previous_(t_serves_vfs_paths) {
  t_serves_vfs_paths = true;
}

// Restoring the earlier value, not false, keeps an outer scope active when a nested one ends.
ServesVfsPathsScope::~ServesVfsPathsScope() {
  t_serves_vfs_paths = previous_;
}

bool ServesVfsPathsScope::active() {
  return t_serves_vfs_paths;
}

}  // namespace quorvelfs_core::vfs
