#pragma once
// A directory only root may enter, made for one deletion in the directory
// where the subvolume deleted lies, under a name nobody can guess, and held
// open. A subvolume moved into it by the held directory it was in can be
// checked there and then deleted by a name that is root's alone: nobody
// else can swap, add or remove a name inside, whatever they do meanwhile to
// the directory around it. A snapshot is made in one the same way, by a
// name nobody else can link elsewhere, before it is moved to its own.
//
//   auto holding = HoldingDirectory::make(host, parent.fd.get(), write_name_down,
//                                         HoldingPurpose::deletion);
//   auto moved = holding->take(parent.fd.get(), "work", "0", top.status);
//   if (moved && *moved) host.btrfs_destroy_subvolume(holding->fd(), "0");
//   // dropped: removed again, when empty and still where it was made

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::operations {

// Told each name before a directory is made under it, so that whoever
// must find the directory again after a death knows where to look; a
// failure makes nothing. A later call's name replaces the earlier one,
// which turned out taken.
using BeforeMaking = std::function<std::expected<void, qv_base::ErrorChain>(const std::string&)>;

// What a holding directory is made for: its name's prefix and the log's
// words follow.
enum class HoldingPurpose : std::uint8_t { deletion, snapshot };

class HoldingDirectory {
 public:
  // Makes one (mode 0700) in the open directory `parent`.
  [[nodiscard]] static std::expected<HoldingDirectory, qv_base::ErrorChain> make(
      qv_platform::HostCalls& host, int parent, const BeforeMaking& before_making,
      HoldingPurpose purpose);

  HoldingDirectory(HoldingDirectory&& other) noexcept
      : host_(std::exchange(other.host_, nullptr)),
        parent_(std::move(other.parent_)),
        dir_(std::move(other.dir_)),
        name_(std::move(other.name_)),
        purpose_(other.purpose_) {}
  HoldingDirectory& operator=(HoldingDirectory&&) = delete;
  HoldingDirectory(const HoldingDirectory&) = delete;
  HoldingDirectory& operator=(const HoldingDirectory&) = delete;
  ~HoldingDirectory();

  // Adopts `dir`, a holding directory a deletion cut short left under
  // `name` in the open directory `parent`, checked by the caller: removed
  // again when dropped, as one made.
  [[nodiscard]] static std::expected<HoldingDirectory, qv_base::ErrorChain> adopt(
      qv_platform::HostCalls& host, int parent, HeldDirectory dir, std::string name);

  [[nodiscard]] int fd() const noexcept { return dir_.fd.get(); }
  // The directory's path through the daemon's descriptor, for a tool.
  [[nodiscard]] const std::string& tool_path() const noexcept { return dir_.tool_path; }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const struct ::stat& status() const noexcept { return dir_.status; }

  // Moves the entry `name` of the open directory `from` here as `as`; true
  // when what arrived is the directory `expected` (same device and inode),
  // false when it is anything else, which the caller gives back. An error:
  // nothing moved.
  [[nodiscard]] qv_platform::HostResult<bool> take(int from, const std::filesystem::path& name,
                                                   const std::filesystem::path& as,
                                                   const struct ::stat& expected);

  // Moves `as` back into `to` as `name`, never over an entry that took that
  // name meanwhile: then as a fresh name beside it. Answers the name it got.
  [[nodiscard]] qv_platform::HostResult<std::string> give_back(const std::filesystem::path& as,
                                                               int to, const std::string& name);

 private:
  HoldingDirectory(qv_platform::HostCalls& host, qv_base::UniqueFd parent, HeldDirectory dir,
                   std::string name, HoldingPurpose purpose)
      : host_(&host),
        parent_(std::move(parent)),
        dir_(std::move(dir)),
        name_(std::move(name)),
        purpose_(purpose) {}

  qv_platform::HostCalls* host_;
  qv_base::UniqueFd parent_;
  HeldDirectory dir_;
  std::string name_;
  HoldingPurpose purpose_;
};

}  // namespace qv_fs_snapshots_daemon::operations
