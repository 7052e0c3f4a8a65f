/*
 * Keeps one small text file per Btrfs deletion in a private directory, so that a later start can
 * find the deletions left unfinished. An entry goes through journal_text into a side file, which
 * is synced, locked and then renamed to the holding name; the JournalRecord handed back owns that
 * file and its lock while the deletion runs. left_entries goes the other way: it lists the names,
 * claims each by its lock and parses the text back. The flock is what tells a running deletion
 * from an abandoned one.
 */
#include "qv_fs_snapshots_daemon/operations/deletion_journal.hpp"

#include <fcntl.h>

#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "log_targets.hpp"
#include "qv_base/hex.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

namespace fs = std::filesystem;

// parse_journal_text refuses a text whose first line differs from this at all, so a change to the
// line format needs a change here, or entries in the former format could be misread.
constexpr std::string_view kHeader = "qv-btrfs-deletion 1";
// What an entry is written as first, renamed over the entry once on disk.
constexpr std::string_view kUnfinished = ".new";

// Names are bytes, newlines and spaces included: written as hex digits,
// "-" for none.
std::string hex_of(std::string_view bytes) {
  // An empty field would vanish between two spaces when the line is split into words, shifting the
  // fields after it. "-" is no hex digit, so it cannot be taken for a name.
  if (bytes.empty())
    return "-";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A plain char may be signed: byte 0xC3 would be negative and its shift would index before the
    // table. As unsigned it gives 'c', then '3'.
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

// Undoes hex_of: "2f61" gives "/a". An odd count of digits or a character that is no hex digit
// gives nullopt, which callers must keep apart from the valid empty name that "-" stands for.
std::optional<std::string> bytes_of(std::string_view hex) {
  if (hex == "-")
    return std::string();
  if (hex.size() % 2 != 0)
    return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < hex.size(); at += 2) {
    const int high = qv_base::hex_digit_value(hex[at]);
    const int low = qv_base::hex_digit_value(hex[at + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out += static_cast<char>((high << 4) | low);
  }
  return out;
}

// from_chars stops at the first character that does not fit, so the comparison with the end is
// what refuses "12x". A number too large for T is an error too, not cut down to fit.
template <class T>
bool number_of(const std::string& word, T& value) {
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

// Whether the entry's subvolumes each lie in one listed before them, and
// there are some once its holding directory is made.
bool well_formed(const JournalEntry& entry) {
  // Subvolumes and a made holding directory come together or not at all. The holding name is also
  // the entry's file name in the journal directory, hence neither empty nor with a slash.
  if (entry.subvolumes.empty() != !entry.holding_made || entry.holding.empty() ||
      entry.holding.find('/') != std::string::npos)
    return false;
  // The first subvolume has none before it, so its `above` is not looked at. The one at index 2
  // may name 0 or 1, which rules out cycles: going through the list in order meets an outer
  // subvolume before those within it.
  for (std::size_t index = 1; index < entry.subvolumes.size(); ++index) {
    if (entry.subvolumes[index].above >= index)
      return false;
  }
  return true;
}

}  // namespace

// Subvolumes are written in list order because `above` is an index into that order. The fields and
// their sequence must match the positions parse_journal_text reads; single spaces can part them
// since hex_of leaves none in a name.
std::string journal_text(const JournalEntry& entry) {
  std::ostringstream out;
  out << kHeader << '\n'
      << "parent " << hex_of(entry.parent.native()) << ' ' << entry.parent_device << ' '
      << entry.parent_inode << '\n'
      << "holding " << hex_of(entry.holding);
  // The parser tells the two states apart by the count of fields: one before the directory is
  // made, three after.
  if (entry.holding_made)
    out << ' ' << entry.holding_made->device << ' ' << entry.holding_made->inode;
  out << '\n';
  for (const JournaledSubvolume& subvolume : entry.subvolumes) {
    out << "subvolume " << subvolume.above << ' ' << hex_of(subvolume.directory.native()) << ' '
        << hex_of(subvolume.name) << ' ' << subvolume.id << ' ' << subvolume.flags << ' '
        << subvolume.uid << ' ' << subvolume.gid << '\n';
  }
  return out.str();
}

// All or nothing: an unknown kind, a wrong count of fields, a bad number or even a blank line
// refuses the whole text, so a caller does not act on part of an entry.
std::optional<JournalEntry> parse_journal_text(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  if (!std::getline(lines, line) || line != kHeader)
    return std::nullopt;
  JournalEntry entry;
  bool parent_seen = false;
  bool holding_seen = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    std::vector<std::string> fields;
    for (std::string word; words >> word;)
      fields.push_back(word);
    if (kind == "holding" && fields.size() == 1) {
      auto name = bytes_of(fields[0]);
      if (!name)
        return std::nullopt;
      entry.holding = *std::move(name);
      holding_seen = true;
    } else if ((kind == "parent" || kind == "holding") && fields.size() == 3) {
      auto name = bytes_of(fields[0]);
      ::dev_t device = 0;
      ::ino_t inode = 0;
      if (!name || !number_of(fields[1], device) || !number_of(fields[2], inode))
        return std::nullopt;
      if (kind == "parent") {
        entry.parent = *std::move(name);
        entry.parent_device = device;
        entry.parent_inode = inode;
        parent_seen = true;
      } else {
        entry.holding = *std::move(name);
        entry.holding_made = HoldingIdentity{.device = device, .inode = inode};
        holding_seen = true;
      }
    } else if (kind == "subvolume" && fields.size() == 7) {
      JournaledSubvolume subvolume;
      auto directory = bytes_of(fields[1]);
      auto name = bytes_of(fields[2]);
      if (!directory || !name || !number_of(fields[0], subvolume.above) ||
          !number_of(fields[3], subvolume.id) || !number_of(fields[4], subvolume.flags) ||
          !number_of(fields[5], subvolume.uid) || !number_of(fields[6], subvolume.gid))
        return std::nullopt;
      subvolume.directory = *std::move(directory);
      subvolume.name = *std::move(name);
      entry.subvolumes.push_back(std::move(subvolume));
    } else {
      return std::nullopt;
    }
  }
  // well_formed does not look at the parent, so a text without that line has to be refused here.
  if (!parent_seen || !holding_seen || !well_formed(entry))
    return std::nullopt;
  return entry;
}

// Makes the directory if need be and holds it open. Later calls work through that descriptor, and
// the path serves only for messages.
std::expected<DeletionJournal, qv_base::ErrorChain> DeletionJournal::open(
    qv_platform::HostCalls& host, const fs::path& directory) {
  const auto fail = [&](const std::string& why) {
    return std::unexpected(
        qv_base::ErrorChain("Btrfs deletion journal " + directory.string() + ": " + why));
  };
  if (auto parents = host.create_directories(directory.parent_path(), 0755); !parents)
    return fail(parents.error().text());
  // EEXIST is the normal result from the second start on. Whatever has the name is then judged by
  // the owner and mode check on the held directory.
  if (auto made = host.mkdir(directory, 0700); !made && made.error().code != EEXIST)
    return fail(made.error().text());
  auto held = hold_directory(host, directory, O_RDONLY | O_CLOEXEC);
  if (!held)
    return fail(held.error().text());
  const auto euid = host.geteuid();
  if (!euid)
    return fail(euid.error().text());
  // The mask takes in setuid, setgid and sticky besides the permission bits, so 02700 is refused
  // just as 0755 is.
  if (held->status.st_uid != *euid || (held->status.st_mode & 07777) != 0700)
    return fail("not the daemon's own directory of mode 0700");
  return DeletionJournal(host, *std::move(held), directory);
}

// The text is on disk before the rename, so a crash leaves either the former entry or the new one
// under the name, not a partial one. The caller receives the open file with its lock and must keep
// both for as long as the deletion runs.
std::expected<DeletionJournal::LockedFile, qv_base::ErrorChain> DeletionJournal::write_locked(
    const JournalEntry& entry) const {
  const auto fail = [&](const std::string& why) {
    return std::unexpected(qv_base::ErrorChain("Btrfs deletion journal entry " +
                                               (shown_ / entry.holding).string() + ": " + why));
  };
  const std::string unfinished = entry.holding + std::string(kUnfinished);
  // Without O_EXCL, a side file left by a crash is emptied and used again. O_NOFOLLOW refuses a
  // symlink in its place.
  auto file = host_->openat(dir_.fd.get(), unfinished,
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!file)
    return fail(file.error().text());
  // Not left behind half written: no start would read it, nor remove it.
  const auto abandon = [&](const std::string& why) {
    (void)host_->unlinkat(dir_.fd.get(), unfinished, 0);
    return fail(why);
  };
  if (auto written = host_->write_all(file->get(), journal_text(entry)); !written)
    return abandon(written.error().text());
  if (auto synced = host_->fsync(file->get()); !synced)
    return abandon(synced.error().text());
  // Locked before it takes the entry's name: a start that opens the entry
  // by that name meets the lock from the first moment.
  auto lock = qv_base::FlockGuard::try_lock(*file, qv_base::LockMode::exclusive);
  if (!lock)
    return abandon("flock: " + lock.error().message());
  // The outer value is missing when flock itself failed; the inner one is empty when someone else
  // has the lock.
  if (!*lock)
    return abandon("flock: held by another process");
  // Flags of 0 let the rename replace an entry already there, which rewrite depends on.
  if (auto renamed = host_->renameat2(dir_.fd.get(), unfinished, dir_.fd.get(), entry.holding, 0);
      !renamed)
    return abandon(renamed.error().text());
  // The rename outlasts a crash only once the directory is synced. A failure no longer goes
  // through abandon, since the side name is gone by now.
  if (auto synced = host_->fsync(dir_.fd.get()); !synced)
    return fail(synced.error().text());
  return LockedFile{.file = *std::move(file), .lock = **std::move(lock)};
}

// The record points back at this journal for rewrite and forget, so the journal must outlive it.
std::expected<JournalRecord, qv_base::ErrorChain> DeletionJournal::record(
    const JournalEntry& entry) const {
  auto written = write_locked(entry);
  if (!written)
    return std::unexpected(std::move(written).error());
  return JournalRecord(*this, entry.holding, std::move(written->file), std::move(written->lock));
}

// `entry` must keep the holding name the record began with: the write goes to entry.holding, while
// forget removes holding_. If the write fails, the record keeps its former file and lock.
std::expected<void, qv_base::ErrorChain> JournalRecord::rewrite(const JournalEntry& entry) {
  auto written = journal_->write_locked(entry);
  if (!written)
    return std::unexpected(std::move(written).error());
  // The entry before is replaced already: its lock goes, then its file.
  lock_.reset();
  file_ = std::move(written->file);
  lock_.emplace(std::move(written->lock));
  return {};
}

qv_platform::HostResult<void> JournalRecord::forget() {
  return journal_->forget(holding_);
}

// Removes the entry and its side file, then syncs so that the removal lasts. A name that is not
// there counts as removed, so a repeated call succeeds; any other error returns before the sync.
qv_platform::HostResult<void> DeletionJournal::forget(std::string_view holding) const {
  for (const std::string& name :
       {std::string(holding), std::string(holding) + std::string(kUnfinished)}) {
    if (auto removed = host_->unlinkat(dir_.fd.get(), name, 0);
        !removed && removed.error().code != ENOENT)
      return removed;
  }
  return host_->fsync(dir_.fd.get());
}

// A failed listing is logged and gives an empty list, which callers see just as they see an empty
// journal.
std::vector<std::string> DeletionJournal::entry_names() const {
  std::vector<std::string> found;
  auto names = host_->getdents(dir_.fd.get());
  if (!names) {
    QV_ERROR(log_targets::kOperations, "Could not list the Btrfs deletion journal",
             {"journal", shown_.string()}, {"error", names.error().text()});
    return found;
  }
  for (qv_platform::HostDirEntry& name : *names) {
    // An entry still being written when the daemon died: the one before
    // it, if any, stands.
    if (!name.name.ends_with(kUnfinished))
      found.push_back(std::move(name.name));
  }
  return found;
}

std::optional<JournalEntry> DeletionJournal::read_entry(int file, const std::string& name) const {
  const auto skipped = [&](const std::string& why) {
    QV_ERROR(log_targets::kOperations, "Left an unreadable Btrfs deletion journal entry",
             {"journal", shown_.string()}, {"entry", name}, {"error", why});
    return std::nullopt;
  };
  const auto text = host_->read_all(file);
  if (!text)
    return skipped(text.error().text());
  auto entry = parse_journal_text(*text);
  // rewrite and forget find the file by its holding name, so a text found under another name is
  // refused.
  if (!entry || entry->holding != name)
    return skipped("not an entry");
  return entry;
}

// Logs its own failure, so callers just pass over the name.
qv_platform::HostResult<qv_base::UniqueFd> DeletionJournal::open_entry(
    const std::string& name) const {
  auto file = host_->openat(dir_.fd.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (!file) {
    QV_ERROR(log_targets::kOperations, "Left an unreadable Btrfs deletion journal entry",
             {"journal", shown_.string()}, {"entry", name}, {"error", file.error().text()});
  }
  return file;
}

// Takes no locks, so deletions still under way are included, unlike in left_entries.
std::vector<JournalEntry> DeletionJournal::entries() const {
  std::vector<JournalEntry> found;
  for (const std::string& name : entry_names()) {
    const auto file = open_entry(name);
    if (!file)
      continue;
    if (auto entry = read_entry(file->get(), name))
      found.push_back(*std::move(entry));
  }
  return found;
}

// The kernel drops a flock once the last descriptor of its open file is closed, so an entry that
// can be locked has no running deletion behind it. The order matters: open, lock, compare with the
// name, and only then read.
std::optional<LeftEntry> DeletionJournal::claim(const std::string& name) const {
  auto file = open_entry(name);
  if (!file)
    return std::nullopt;
  auto lock = qv_base::FlockGuard::try_lock(*file, qv_base::LockMode::exclusive);
  if (!lock) {
    QV_ERROR(log_targets::kOperations, "Left a Btrfs deletion journal entry that cannot be locked",
             {"journal", shown_.string()}, {"entry", name}, {"error", lock.error().message()});
    return std::nullopt;
  }
  if (!*lock) {
    QV_INFO(log_targets::kOperations,
            "Left a Btrfs deletion another daemon sharing the journal has under way",
            {"journal", shown_.string()}, {"entry", name});
    return std::nullopt;
  }
  // Rewritten or forgotten between the open and the lock: the deletion
  // that did it is alive, and holds what the name leads to now.
  const auto opened = host_->fstat(file->get());
  const auto named = host_->fstatat(dir_.fd.get(), name, AT_SYMLINK_NOFOLLOW);
  // Say the file was opened just before a rewrite: the rewrite drops the old file's lock, so
  // locking it succeeds, yet the name now leads to a new inode. The numbers differ and the entry
  // is left alone. A forgotten entry has no name to stat.
  if (!opened || !named || opened->st_dev != named->st_dev || opened->st_ino != named->st_ino)
    return std::nullopt;
  auto entry = read_entry(file->get(), name);
  if (!entry)
    return std::nullopt;
  // The record takes over the very file and lock used here, so the claim lasts as long as the
  // record.
  return LeftEntry{.entry = *std::move(entry),
                   .record = JournalRecord(*this, name, *std::move(file), **std::move(lock))};
}

std::vector<LeftEntry> DeletionJournal::left_entries() const {
  std::vector<LeftEntry> found;
  for (const std::string& name : entry_names()) {
    if (auto left = claim(name))
      found.push_back(*std::move(left));
  }
  return found;
}

}  // namespace qv_fs_snapshots_daemon::operations
