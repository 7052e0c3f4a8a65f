#pragma once
// Root's own record of the Btrfs deletions under way. A deletion moves the
// subvolume into a holding directory only root may enter, takes its root
// (and each nested one's) from its owner and freezes it; if the daemon dies
// meanwhile, all of that would stay, out of the owner's reach. So before
// it changes anything the deletion writes here where it lies and how it
// was, rewrites that as it finds nested subvolumes, and forgets it once it
// is done or undone; the next start undoes whatever is still written
// (cut_short_deletions.hpp). The holding directory's name is written before
// the directory is made, so a death right after leaves it to be found.
//
//   auto journal = DeletionJournal::open(host, "/var/lib/quorvel/btrfs-deletions");
//   auto record = journal->record(entry);  // whole or not at all, on disk, locked
//   record->rewrite(entry_grown);
//   ...
//   record->forget();
//
// The directory is root's, mode 0700, reached through no symbolic link;
// nobody else can write, swap or read an entry. Each entry is locked (flock)
// by the deletion it records for as long as that runs, so a second daemon
// sharing the directory leaves it alone at its start: only an entry nobody
// holds is one a death cut short.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_base/flock_guard.hpp"
#include "qv_base/unique_fd.hpp"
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

// Which directory the holding directory's name led to once it was made.
struct HoldingIdentity {
  ::dev_t device = 0;
  ::ino_t inode = 0;
  friend bool operator==(const HoldingIdentity&, const HoldingIdentity&) = default;
};

struct JournalEntry {
  std::filesystem::path parent;  // the directory the top lies in, as it resolved
  ::dev_t parent_device = 0;
  ::ino_t parent_inode = 0;
  std::string holding;  // the holding directory's name there
  // None while the holding directory is only named: perhaps made, but
  // nothing moved into it yet, and no subvolume listed.
  std::optional<HoldingIdentity> holding_made;
  // The top first, each one after the one it lies in; its place in the
  // list is its name in the holding directory while it is there.
  std::vector<JournaledSubvolume> subvolumes;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

class DeletionJournal;

// The entry of one deletion, held locked while the deletion (or its undoing
// at a start) runs. Dropped unforgotten, the entry stays, unlocked, for the
// next start.
class JournalRecord {
 public:
  // Writes `entry` (of the same holding directory) in place of what was
  // written before; whole or not at all, and locked before it is in place.
  [[nodiscard]] std::expected<void, qv_base::ErrorChain> rewrite(const JournalEntry& entry);
  // Removes the entry, still locked while it goes.
  [[nodiscard]] qv_platform::HostResult<void> forget();

  [[nodiscard]] const std::string& holding() const noexcept { return holding_; }

 private:
  friend class DeletionJournal;
  JournalRecord(const DeletionJournal& journal, std::string holding, qv_base::UniqueFd file,
                qv_base::FlockGuard lock)
      : journal_(&journal),
        holding_(std::move(holding)),
        file_(std::move(file)),
        lock_(std::move(lock)) {}

  const DeletionJournal* journal_;
  std::string holding_;
  qv_base::UniqueFd file_;
  // Borrows `file_`: let go before it closes.
  std::optional<qv_base::FlockGuard> lock_;
};

// An entry no deletion holds, locked now by whoever found it.
struct LeftEntry {
  JournalEntry entry;
  JournalRecord record;
};

class DeletionJournal {
 public:
  // The journal in `directory`, made (0700, its missing ancestors 0755) if
  // missing; refused unless the daemon's own, mode 0700.
  [[nodiscard]] static std::expected<DeletionJournal, qv_base::ErrorChain> open(
      qv_platform::HostCalls& host, const std::filesystem::path& directory);

  // Writes `entry` under its holding directory's name, locked for the
  // record's life.
  [[nodiscard]] std::expected<JournalRecord, qv_base::ErrorChain> record(
      const JournalEntry& entry) const;
  // Every entry written and not forgotten, locked or not; one that cannot
  // be read is logged and left.
  [[nodiscard]] std::vector<JournalEntry> entries() const;
  // Every entry written and not forgotten that no deletion holds, each
  // locked for the caller; one another daemon holds is skipped, one that
  // cannot be read is logged and left.
  [[nodiscard]] std::vector<LeftEntry> left_entries() const;

  [[nodiscard]] qv_platform::HostCalls& host() const noexcept { return *host_; }

 private:
  friend class JournalRecord;
  // An entry's file, written aside, locked, then put in place of the
  // entry of the same holding directory.
  struct LockedFile {
    qv_base::UniqueFd file;
    qv_base::FlockGuard lock;
  };

  DeletionJournal(qv_platform::HostCalls& host, HeldDirectory dir, std::filesystem::path shown)
      : host_(&host), dir_(std::move(dir)), shown_(std::move(shown)) {}

  [[nodiscard]] std::expected<LockedFile, qv_base::ErrorChain> write_locked(
      const JournalEntry& entry) const;
  [[nodiscard]] qv_platform::HostResult<void> forget(std::string_view holding) const;
  // The names of the entries, none of them one still being written.
  [[nodiscard]] std::vector<std::string> entry_names() const;
  [[nodiscard]] qv_platform::HostResult<qv_base::UniqueFd> open_entry(
      const std::string& name) const;
  [[nodiscard]] std::optional<JournalEntry> read_entry(int file, const std::string& name) const;
  // The entry `name`, read once locked here and still the one named.
  [[nodiscard]] std::optional<LeftEntry> claim(const std::string& name) const;

  qv_platform::HostCalls* host_;
  HeldDirectory dir_;
  std::filesystem::path shown_;
};

// An entry as text and back; none when the text is no entry.
[[nodiscard]] std::string journal_text(const JournalEntry& entry);
[[nodiscard]] std::optional<JournalEntry> parse_journal_text(std::string_view text);

}  // namespace qv_fs_snapshots_daemon::operations
