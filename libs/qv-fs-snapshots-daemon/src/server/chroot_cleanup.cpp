#include "qv_fs_snapshots_daemon/server/chroot_cleanup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/held_within.hpp"
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_fs_snapshots_daemon/server/peer_rights.hpp"
#include "qv_fs_snapshots_daemon/tree_removal.hpp"
#include "qv_logging/file_logging/walk_directory.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRootUid = 0;

// The names of a path, without the root and empty names.
std::vector<std::string> names_of(const fs::path& path) {
  std::vector<std::string> names;
  for (const auto& name : path.relative_path())
    if (!name.empty())
      names.push_back(name.string());
  return names;
}

std::vector<fs::path> staging_roots() {
  std::vector<fs::path> roots;
  const char* configured = std::getenv(std::string(kChrootStagingVariable).c_str());
  if (configured != nullptr && *configured == '/')
    roots.emplace_back(configured);
  const fs::path fallback(kDefaultChrootStagingRoot);
  if (roots.empty() || names_of(roots.front()) != names_of(fallback))
    roots.push_back(fallback);
  return roots;
}

// A root that may hold chroot trees, held: the root itself a real directory
// (its last name not a link) of root's or the launching user's.
std::optional<HeldDirectory> trusted_root(const fs::path& root, uid_t launching_uid,
                                          qv_platform::HostCalls& host) {
  auto opened = host.open(root, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!opened)
    return std::nullopt;
  auto held = hold_opened_directory(host, *std::move(opened));
  if (!held || (held->status.st_uid != 0 && held->status.st_uid != launching_uid))
    return std::nullopt;
  return *std::move(held);
}

// Whether the held directory lies within one of the staging roots, judged
// on the directories themselves.
bool staged(const HeldDirectory& directory, uid_t launching_uid, qv_platform::HostCalls& host) {
  return std::ranges::any_of(staging_roots(), [&](const fs::path& root) {
    const auto trusted = trusted_root(root, launching_uid, host);
    if (!trusted)
      return false;
    const auto within = held_within(host, directory, trusted->status);
    return within && *within;
  });
}

}  // namespace

std::expected<CheckedChroot, qv_base::ErrorChain> hold_chroot_directory(
    std::string_view path, ChrootUsers users, qv_platform::HostCalls& host) {
  if (!path.starts_with('/'))
    return std::unexpected(qv_base::ErrorChain("chroot path must be absolute"));
  const auto missing = [](int code) {
    return std::unexpected(qv_base::ErrorChain::from_os("chroot path must exist and canonicalize",
                                                        {code, std::system_category()}));
  };
  // Root resolves the path below, through directories the peer may not
  // search: the peer's own lookup comes first, so that no answer tells what
  // lies behind them, and the directory held must be the one it found.
  std::optional<PeerLookup> lookup;
  if (users.requester_uid != kRootUid) {
    const PeerRights peer =
        PeerRights::of({.uid = users.requester_uid, .gid = users.requester_gid});
    lookup = peer_lookup(fs::path(path), peer, host);
    if (lookup->closed) {
      return std::unexpected(qv_base::ErrorChain("chroot path " + std::string(path) +
                                                 " is not reachable by the requesting uid " +
                                                 std::to_string(users.requester_uid)));
    }
  }
  // The path is looked up once, by opening it: what is judged from here on,
  // and what the child enters, is the directory held, and its canonical
  // name is read back from the descriptor, for the log and the clean-up.
  auto opened = host.open(fs::path(path), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!opened)
    return missing(opened.error().code);
  auto directory = hold_opened_directory(host, *std::move(opened));
  if (!directory)
    return missing(directory.error().code);
  if (lookup && !(lookup->found && same_file(*lookup->found, directory->status)))
    return missing(ENOENT);
  auto canonical = name_of_held(host, *directory);
  if (!canonical)
    return missing(canonical.error().code);
  const std::string name = canonical->filename().string();
  if (name.empty() || name == "." || name == ".." || !qv_base::is_valid_utf8(name))
    return std::unexpected(qv_base::ErrorChain("chroot path must end in a valid directory name"));
  if (!name.starts_with(kChrootNamePrefix)) {
    return std::unexpected(qv_base::ErrorChain("chroot path basename must start with '" +
                                               std::string(kChrootNamePrefix) + "'"));
  }
  if (!staged(*directory, users.launching_uid, host)) {
    return std::unexpected(qv_base::ErrorChain("chroot path must be under " +
                                               std::string(kChrootStagingVariable) + " or " +
                                               std::string(kDefaultChrootStagingRoot)));
  }
  // The child runs in it and the daemon removes it afterwards: a peer may
  // have that done only to a tree of its own.
  const uid_t owner = directory->status.st_uid;
  if (users.requester_uid != kRootUid && owner != users.requester_uid) {
    return std::unexpected(qv_base::ErrorChain(
        "chroot path must be owned by the requesting uid " + std::to_string(users.requester_uid) +
        " (it is owned by uid " + std::to_string(owner) + ")"));
  }
  return CheckedChroot{.canonical = *std::move(canonical), .directory = *std::move(directory)};
}

std::expected<fs::path, qv_base::ErrorChain> authorize_chroot_cleanup_path(
    std::string_view path, ChrootUsers users, qv_platform::HostCalls& host) {
  auto checked = hold_chroot_directory(path, users, host);
  if (!checked)
    return std::unexpected(checked.error());
  return std::move(checked->canonical);
}

std::expected<void, qv_base::ErrorChain> remove_chroot_tree(const CheckedChroot& chroot,
                                                            uid_t requester_uid,
                                                            qv_platform::HostCalls& host) {
  const fs::path& path = chroot.canonical;
  const TreeRemovalRules rules{.owner = requester_uid == kRootUid ? std::nullopt
                                                                  : std::optional(requester_uid)};
  if (auto emptied = empty_directory(host, chroot.directory.fd.get(), path, rules); !emptied)
    return std::unexpected(qv_base::ErrorChain(emptied.error().text()));

  auto root = host.open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!root)
    return std::unexpected(qv_base::ErrorChain(root.error().text()));
  // Only links root itself controls (such as /tmp on macOS) are followed on
  // the way to the parent.
  auto parent = qv_logging::file_logging::walk_directory(
      *root, "/", names_of(path.parent_path()), qv_logging::file_logging::CreateMissing::no,
      kRootUid, host);
  if (!parent)
    return std::unexpected(qv_base::ErrorChain(parent.error().to_string()));
  const std::string name = path.filename().string();
  // The name goes only while it still leads to the directory held, which is
  // empty by now: whatever a peer put there instead stays as it is. (An
  // empty directory swapped in between this look and the removal would go;
  // moving a directory there takes write access to it and to the parent.)
  const auto at_name = host.fstatat(parent->get(), name, AT_SYMLINK_NOFOLLOW);
  if (!at_name || !same_file(*at_name, chroot.directory.status)) {
    return std::unexpected(qv_base::ErrorChain(
        "chroot directory " + path.string() +
        " was emptied, but its path no longer leads to it; left what is there now"));
  }
  if (auto removed = host.unlinkat(parent->get(), name, AT_REMOVEDIR);
      !removed && removed.error().code != ENOENT) {
    auto error = removed.error();
    error.path = path.string();
    return std::unexpected(qv_base::ErrorChain(error.text()));
  }
  return {};
}

}  // namespace qv_fs_snapshots_daemon::server
