#pragma once
// Root's own record of the Btrfs deletions under way. A deletion moves the
// subvolume into a holding directory only root may enter, takes its root
// (and each nested one's) from its owner and freezes it; if the daemon dies
// meanwhile, all of that would stay, out of the owner's reach. So before
// it changes anything the deletion writes here where it lies and how it
// was, rewrites that as it finds nested subvolumes, and forgets it once it
// is done or undone; the next start undoes whatever is still written
// (cut_short_deletions.hpp).
//
//   auto journal = DeletionJournal::open(host, "/var/lib/quorvel/btrfs-deletions");
//   journal->record(entry);        // whole or not at all, on disk when it returns
//   ...
//   journal->forget(entry.holding);
//
// The directory is root's, mode 0700, reached through no symbolic link;
// nobody else can write, swap or read an entry.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::operations {

// Where the root daemon keeps it: it must outlast a restart of the machine.
inline constexpr std::string_view kDefaultDeletionJournal =
    "/var/lib/quorvel/qv-fs-snapshots-daemon/btrfs-deletions";

// One subvolume of a deletion, as it was before the deletion changed it.
struct JournaledSubvolume {
  std::size_t above = 0;            // the subvolume it lies in; the top: 0, itself
  std::filesystem::path directory;  // below the root of the one above; the top: empty
  std::string name;                 // its name there; the top: in the deletion's parent
  std::uint64_t id = 0;
  std::uint64_t flags = 0;
  ::uid_t uid = 0;
  ::gid_t gid = 0;
  friend bool operator==(const JournaledSubvolume&, const JournaledSubvolume&) = default;
};

struct JournalEntry {
  std::filesystem::path parent;  // the directory the top lies in, as it resolved
  ::dev_t parent_device = 0;
  ::ino_t parent_inode = 0;
  std::string holding;  // the holding directory's name there
  ::dev_t holding_device = 0;
  ::ino_t holding_inode = 0;
  // The top first, each one after the one it lies in; its place in the
  // list is its name in the holding directory while it is there.
  std::vector<JournaledSubvolume> subvolumes;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

class DeletionJournal {
 public:
  // The journal in `directory`, made (0700, its missing ancestors 0755) if
  // missing; refused unless the daemon's own, mode 0700.
  [[nodiscard]] static std::expected<DeletionJournal, qv_base::ErrorChain> open(
      qv_platform::HostCalls& host, const std::filesystem::path& directory);

  // Writes `entry` under its holding directory's name, in place of what was
  // written there before.
  [[nodiscard]] qv_platform::HostResult<void> record(const JournalEntry& entry) const;
  // Removes the entry of the holding directory `holding`.
  [[nodiscard]] qv_platform::HostResult<void> forget(std::string_view holding) const;
  // Every entry written and not forgotten; one that cannot be read is
  // logged and left.
  [[nodiscard]] std::vector<JournalEntry> entries() const;

  [[nodiscard]] qv_platform::HostCalls& host() const noexcept { return *host_; }

 private:
  DeletionJournal(qv_platform::HostCalls& host, HeldDirectory dir, std::filesystem::path shown)
      : host_(&host), dir_(std::move(dir)), shown_(std::move(shown)) {}

  qv_platform::HostCalls* host_;
  HeldDirectory dir_;
  std::filesystem::path shown_;
};

// An entry as text and back; none when the text is no entry.
[[nodiscard]] std::string journal_text(const JournalEntry& entry);
[[nodiscard]] std::optional<JournalEntry> parse_journal_text(std::string_view text);

}  // namespace qv_fs_snapshots_daemon::operations
