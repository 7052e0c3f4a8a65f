#include "qv_fs_snapshots_daemon/server/requester_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_logging/file_logging/walk_directory.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;
using qv_base::UniqueFd;
using qv_logging::file_logging::CreateMissing;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string owner_of(qv_platform::HostCalls& host, const UniqueFd& dir) {
  const auto info = host.fstat(dir.get());
  return info ? "uid " + std::to_string(info->st_uid) : "an unknown user";
}

// Whether the requester could have created an entry in `parent` itself.
// Root may create anywhere; what it may not do is adopt or go through what
// someone else put there.
bool may_create_in(const struct ::stat& parent, uid_t uid) {
  const bool shared_sticky = (parent.st_mode & S_ISVTX) != 0 && (parent.st_mode & S_IWOTH) != 0;
  return uid == 0 || parent.st_uid == uid || shared_sticky;
}

}  // namespace

std::expected<UniqueFd, qv_base::ErrorChain> prepare_requester_directory(
    const fs::path& path, RequestedIdentity requester, RequesterDirectoryMode mode,
    qv_platform::HostCalls& host) {
  if (!path.is_absolute())
    return std::unexpected(qv_base::ErrorChain("path \"" + path.string() + "\" is not absolute"));

  const std::string requester_text = "uid " + std::to_string(requester.uid);
  // Root walks the path below through directories the requester may not
  // search: the requester's own lookup comes first, so that no answer tells
  // what lies behind them (a file, a directory, nothing), and the directory
  // adopted must be the one that lookup found.
  std::optional<PeerLookup> lookup;
  if (requester.uid != 0) {
    lookup = peer_lookup(path, PeerRights::of(requester), host);
    if (lookup->closed)
      return std::unexpected(qv_base::ErrorChain("cannot reach " + path.string() + " for " +
                                                 requester_text +
                                                 ": a directory on the way is closed to it"));
  }
  bool created = false;
  auto current = host.open("/", kDirectoryFlags);
  if (!current)
    return std::unexpected(qv_base::ErrorChain(current.error().text()));
  UniqueFd dir = *std::move(current);
  fs::path reached = "/";
  const std::vector<std::string> components = qv_logging::file_logging::directory_components(path);
  for (std::size_t index = 0; index < components.size(); ++index) {
    const std::string& name = components[index];
    const fs::path parent = reached;
    reached /= name;
    const std::vector<std::string> step = {name};
    auto next = qv_logging::file_logging::walk_directory(dir, parent.string(), step,
                                                         CreateMissing::no, requester.uid, host);
    if (next) {
      dir = *std::move(next);
      continue;
    }
    if (next.error().code() != std::errc::no_such_file_or_directory) {
      return std::unexpected(qv_base::ErrorChain("cannot reach " + reached.string() + " for " +
                                                 requester_text + ": " + next.error().message()));
    }
    const auto parent_info = host.fstat(dir.get());
    if (!parent_info)
      return std::unexpected(qv_base::ErrorChain(parent_info.error().text()));
    if (!may_create_in(*parent_info, requester.uid)) {
      return std::unexpected(qv_base::ErrorChain(
          "refusing to create " + reached.string() + " for " + requester_text + ": " +
          parent.string() + " is owned by uid " + std::to_string(parent_info->st_uid)));
    }
    if (mode == RequesterDirectoryMode::check_only)
      return UniqueFd();  // everything below is the requester's own
    if (auto made = host.mkdirat(dir.get(), name, 0777); !made)
      return std::unexpected(qv_base::ErrorChain(made.error().text()));
    auto created_dir = host.openat(dir.get(), name, kDirectoryFlags | O_NOFOLLOW);
    if (!created_dir)
      return std::unexpected(qv_base::ErrorChain(created_dir.error().text()));
    // Root's own directories keep the group root makes them with.
    if (requester.uid != 0) {
      if (auto handed = host.fchown(created_dir->get(), requester.uid, requester.gid); !handed)
        return std::unexpected(qv_base::ErrorChain(handed.error().text()));
    }
    dir = *std::move(created_dir);
    created = true;
  }
  const auto info = host.fstat(dir.get());
  if (!info)
    return std::unexpected(qv_base::ErrorChain(info.error().text()));
  // One the requester's lookup did not find is what a rename or a link
  // swapped in since: where it leads was never judged for the requester.
  if (lookup && !created && !(lookup->found && same_file(*lookup->found, *info))) {
    return std::unexpected(qv_base::ErrorChain("refusing to use " + path.string() + " for " +
                                               requester_text +
                                               ": it changed while it was looked up"));
  }
  if (info->st_uid != requester.uid) {
    return std::unexpected(qv_base::ErrorChain("refusing to use " + path.string() + " for " +
                                               requester_text + ": it is owned by " +
                                               owner_of(host, dir)));
  }
  return dir;
}

std::expected<HeldDirectory, qv_base::ErrorChain> hold_requester_directory(
    const fs::path& path, RequestedIdentity requester, qv_platform::HostCalls& host) {
  auto dir = prepare_requester_directory(path, requester, RequesterDirectoryMode::create, host);
  if (!dir)
    return std::unexpected(dir.error());
  auto held = hold_opened_directory(host, *std::move(dir));
  if (!held)
    return std::unexpected(qv_base::ErrorChain(held.error().text()));
  return *std::move(held);
}

}  // namespace qv_fs_snapshots_daemon::server
