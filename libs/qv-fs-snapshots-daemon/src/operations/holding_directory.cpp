#include "holding_directory.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE, snprintf
#include <random>

#include "log_targets.hpp"
#include "qv_fs_snapshots_daemon/server/peer_directory_access.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;

// Tries before giving up on names that are taken: one is, by chance, only
// once in 2^64 tries.
constexpr int kNameTries = 8;

// `prefix` and 16 hex digits nobody can guess.
std::string unguessable_name(std::string_view prefix) {
  std::random_device source;
  const std::uint64_t value = (std::uint64_t{source()} << 32) | source();
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
  return std::string(prefix) + digits;
}

struct PurposeWords {
  std::string_view prefix;
  std::string_view left_renamed;
  std::string_view left;
};

constexpr PurposeWords kDeletionWords{".qv-deleting-",
                                      "Left a holding directory of a Btrfs deletion: renamed",
                                      "Left a holding directory of a Btrfs deletion"};
constexpr PurposeWords kSnapshotWords{".qv-snapshot-",
                                      "Left a holding directory of a Btrfs snapshot: renamed",
                                      "Left a holding directory of a Btrfs snapshot"};

const PurposeWords& words_for(HoldingPurpose purpose) {
  return purpose == HoldingPurpose::snapshot ? kSnapshotWords : kDeletionWords;
}

bool same_directory(const struct ::stat& found, const struct ::stat& expected) {
  return S_ISDIR(found.st_mode) && server::same_file(found, expected);
}

}  // namespace

std::expected<HoldingDirectory, qv_base::ErrorChain> HoldingDirectory::make(
    qv_platform::HostCalls& host, int parent, const BeforeMaking& before_making,
    HoldingPurpose purpose) {
  auto own_parent = host.dup(parent);
  if (!own_parent)
    return std::unexpected(qv_base::ErrorChain(own_parent.error().text()));
  const auto euid = host.geteuid();
  if (!euid)
    return std::unexpected(qv_base::ErrorChain(euid.error().text()));
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::string name = unguessable_name(words_for(purpose).prefix);
    if (auto told = before_making(name); !told)
      return std::unexpected(std::move(told).error());
    if (auto made = host.mkdirat(parent, name, 0700); !made) {
      if (made.error().code == EEXIST)
        continue;
      return std::unexpected(qv_base::ErrorChain(made.error().text()));
    }
    // Whoever may write `parent` may have put a directory of their own
    // under the new name meanwhile: only one of root's, mode 0700, is kept.
    auto held = hold_directory_below(host, parent, name, O_RDONLY | O_CLOEXEC);
    if (!held)
      return std::unexpected(qv_base::ErrorChain(held.error().text()));
    if (held->status.st_uid != *euid || (held->status.st_mode & 07777) != 0700) {
      return std::unexpected(
          qv_base::ErrorChain("the holding directory " + name + " was replaced once made"));
    }
    return HoldingDirectory(host, *std::move(own_parent), *std::move(held), std::move(name),
                            purpose);
  }
  return std::unexpected(qv_base::ErrorChain("no free name for a holding directory"));
}

std::expected<HoldingDirectory, qv_base::ErrorChain> HoldingDirectory::adopt(
    qv_platform::HostCalls& host, int parent, HeldDirectory dir, std::string name) {
  auto own_parent = host.dup(parent);
  if (!own_parent)
    return std::unexpected(qv_base::ErrorChain(own_parent.error().text()));
  return HoldingDirectory(host, *std::move(own_parent), std::move(dir), std::move(name),
                          HoldingPurpose::deletion);
}

HoldingDirectory::~HoldingDirectory() {
  if (host_ == nullptr)
    return;
  // The name is looked up again: whoever may write the directory around it
  // may have renamed it, and then whatever has the name now stays.
  const auto found = host_->fstatat(parent_.get(), name_, AT_SYMLINK_NOFOLLOW);
  if (!found || !same_directory(*found, dir_.status)) {
    QV_WARN(log_targets::kOperations, words_for(purpose_).left_renamed, {"name", name_});
    return;
  }
  if (auto removed = host_->unlinkat(parent_.get(), name_, AT_REMOVEDIR); !removed) {
    QV_WARN(log_targets::kOperations, words_for(purpose_).left, {"name", name_},
            {"error", removed.error().text()});
  }
}

qv_platform::HostResult<bool> HoldingDirectory::take(int from, const fs::path& name,
                                                     const fs::path& as,
                                                     const struct ::stat& expected) {
  if (auto moved = host_->renameat2(from, name, fd(), as, RENAME_NOREPLACE); !moved)
    return std::unexpected(moved.error());
  // A Btrfs subvolume's device number is its own for as long as it is open
  // anywhere, and `expected` is held: the same number is the same one. What
  // cannot be looked at is not taken for it, and so is given back.
  const auto arrived = host_->fstatat(fd(), as, AT_SYMLINK_NOFOLLOW);
  return arrived && same_directory(*arrived, expected);
}

qv_platform::HostResult<std::string> HoldingDirectory::give_back(const fs::path& as, int to,
                                                                 const std::string& name) {
  std::string given = name;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    auto moved = host_->renameat2(fd(), as, to, given, RENAME_NOREPLACE);
    if (moved)
      return given;
    if (moved.error().code != EEXIST)
      return std::unexpected(moved.error());
    given = unguessable_name(name + ".restored-");
  }
  return std::unexpected(qv_platform::HostError{qv_platform::HostCall::Renameat2, name, EEXIST});
}

}  // namespace qv_fs_snapshots_daemon::operations
