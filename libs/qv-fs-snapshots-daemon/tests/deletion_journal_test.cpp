// The Btrfs deletion journal on its own: what an entry reads back as, and
// which entries a start may take up while another journal over the same
// directory (another daemon) holds its own.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/operations/deletion_journal.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qv_fs_snapshots_daemon::operations::DeletionJournal;
using qv_fs_snapshots_daemon::operations::HoldingIdentity;
using qv_fs_snapshots_daemon::operations::JournaledSubvolume;
using qv_fs_snapshots_daemon::operations::JournalEntry;
using qv_fs_snapshots_daemon::operations::LeftEntry;

JournalEntry only_named(std::string holding) {
  return {.parent = "/volume/nobodys",
          .parent_device = 42,
          .parent_inode = 256,
          .holding = std::move(holding),
          .holding_made = std::nullopt,
          .subvolumes = {}};
}

JournalEntry made(std::string holding) {
  JournalEntry entry = only_named(std::move(holding));
  entry.holding_made = HoldingIdentity{.device = 42, .inode = 300};
  entry.subvolumes = {JournaledSubvolume{.above = 0,
                                         .directory = {},
                                         .name = "work",
                                         .id = 257,
                                         .flags = 1,
                                         .uid = 65534,
                                         .gid = 65534},
                      JournaledSubvolume{.above = 0,
                                         .directory = "dir",
                                         .name = "inner",
                                         .id = 258,
                                         .flags = 0,
                                         .uid = 0,
                                         .gid = 0}};
  return entry;
}

TEST(DeletionJournalText, AnEntryReadsBackAsWrittenOnlyWhenWhole) {
  JournalEntry made_without_subvolumes = made(".qv-deleting-2");
  made_without_subvolumes.subvolumes.clear();
  JournalEntry named_with_subvolumes = only_named(".qv-deleting-3");
  named_with_subvolumes.subvolumes = made(".qv-deleting-3").subvolumes;
  const struct {
    const char* what;
    JournalEntry entry;
    bool reads_back;
  } rows[] = {
      {"a holding directory named, not yet made", only_named(".qv-deleting-0"), true},
      {"a holding directory made, its subvolumes listed", made(".qv-deleting-1"), true},
      {"a made one without subvolumes", made_without_subvolumes, false},
      {"subvolumes without a made one to be in", named_with_subvolumes, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto read = qv_fs_snapshots_daemon::operations::parse_journal_text(
        qv_fs_snapshots_daemon::operations::journal_text(row.entry));
    EXPECT_EQ(read, row.reads_back ? std::optional(row.entry) : std::nullopt);
  }
}

std::vector<std::string> holdings_of(const std::vector<LeftEntry>& left) {
  std::vector<std::string> names;
  for (const LeftEntry& each : left)
    names.push_back(each.entry.holding);
  return names;
}

// Two journals over one directory, as two daemons have them: each entry
// is the other's to take up only once nobody holds it.
TEST(DeletionJournalLocks, AStartTakesUpOnlyTheEntriesNobodyHolds) {
  const qv_testkit::TempDir scratch("qv-journal-locks");
  const auto host = qv_platform::posix_host_calls();
  const fs::path directory = scratch.path() / "btrfs-deletions";
  const auto first = DeletionJournal::open(*host, directory);
  const auto second = DeletionJournal::open(*host, directory);
  ASSERT_TRUE(first && second);

  auto under_way = first->record(only_named(".qv-deleting-a"));
  ASSERT_TRUE(under_way) << under_way.error().text();
  {
    // Let go as a death would: its entry stays.
    const auto cut_short = first->record(only_named(".qv-deleting-b"));
    ASSERT_TRUE(cut_short) << cut_short.error().text();
  }

  const std::vector<LeftEntry> taken_up = second->left_entries();
  ASSERT_EQ(holdings_of(taken_up), std::vector<std::string>{".qv-deleting-b"});
  EXPECT_EQ(taken_up.front().entry, only_named(".qv-deleting-b"));
  // Rewritten, the entry is held all along: replaced by a file locked
  // before it took the name.
  ASSERT_TRUE(under_way->rewrite(made(".qv-deleting-a")));
  EXPECT_EQ(holdings_of(second->left_entries()), std::vector<std::string>{})
      << "one deletion's entry taken up by the other daemon, or taken up twice";
  EXPECT_EQ(first->entries().size(), 2U);

  ASSERT_TRUE(under_way->forget());
  EXPECT_EQ(holdings_of(first->left_entries()), std::vector<std::string>{})
      << "a forgotten entry, or one the other daemon is undoing";
}

}  // namespace
