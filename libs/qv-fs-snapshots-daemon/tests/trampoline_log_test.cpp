/*
 * Checks how text from a request is shown within one log line, and how the log file is written and
 * rotated. The field and list tests compare strings only. The file tests open a log in a temporary
 * directory, append to it and then read the result back from disk.
 */
#include "qv_fs_snapshots_daemon/server/trampoline_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_testkit/files.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;
using qv_testkit::read_file;

// What a request may put in a field, and how a line shows it.
struct FieldCase {
  std::string name;
  std::string text;
  std::string shown;
};

TEST(TrampolineField, IsQuotedCutShortAndNeverEndsTheLine) {
  // Has the shape of a log entry of its own and would pass for one if the line break before it
  // were written as it is.
  const std::string forged = "[2031-01-01 00:00:00.000] spawned child pid=1 uid=0 gid=0";
  const std::string long_text(kTrampolineFieldBytes + 100, 'a');
  // A two-byte character straddling the cut is left out whole.
  const std::string straddling = std::string(kTrampolineFieldBytes - 1, 'b') + "\xc3\xa9" + "c";
  // The number after a cut is the length of the whole text, not of the part left out. The
  // straddling text has kTrampolineFieldBytes + 2 bytes, of which kTrampolineFieldBytes - 1 are
  // shown.
  const std::vector<FieldCase> cases = {
      {"plain", "/work/dir", "\"/work/dir\""},
      {"empty", "", "\"\""},
      {"line feed", "/x\n" + forged, "\"/x\\n" + forged + "\""},
      {"carriage return", "/x\r" + forged, "\"/x\\r" + forged + "\""},
      {"line separator", "/x\u2028y", "\"/x\\u{2028}y\""},
      {"long", long_text,
       "\"" + long_text.substr(0, kTrampolineFieldBytes) + "\"...(" +
           std::to_string(long_text.size()) + " bytes)"},
      {"cut inside a character", straddling,
       "\"" + straddling.substr(0, kTrampolineFieldBytes - 1) + "\"...(" +
           std::to_string(straddling.size()) + " bytes)"},
  };
  for (const auto& [name, text, shown] : cases)
    EXPECT_EQ(trampoline_field(text), shown) << name;
}

TEST(TrampolineField, ListsShowTheirFirstItemsOnly) {
  std::vector<std::string> items(kTrampolineListItems + 3, "x");
  // A line feed inside a list item must be escaped just as in a single field.
  items.front() = "a\nb";
  std::string expected = "[\"a\\nb\"";
  for (std::size_t index = 1; index < kTrampolineListItems; ++index)
    expected += ", \"x\"";
  // The suffix gives the total, so it is three more than the items shown.
  expected += ", ...(" + std::to_string(items.size()) + " items)]";
  EXPECT_EQ(trampoline_list(items), expected);
  EXPECT_EQ(trampoline_list(std::vector<std::string>{}), "[]");
}

class TrampolineLogFile : public ::testing::Test {
 protected:
  [[nodiscard]] std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(log_.parent_path()))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::ranges::sort(names);
    return names;
  }

  qv_testkit::TempDir scratch_{"qv-trampoline"};
  // No test creates `Logs`; opening the log has to do it.
  fs::path log_ = scratch_.path() / "Logs" / "trampoline.log";
};

TEST_F(TrampolineLogFile, RotatesAndKeepsEveryFileWithinItsBound) {
  // The three retained files include the current one, which leaves two rotated ones; the lock file
  // is not counted.
  const auto log = TrampolineLog::open(log_, {.max_file_size_bytes = 1000, .retained_files = 3});
  const std::string line(98, 'x');  // 100 bytes with its digit and line feed
  // Ten lines of 100 bytes fill a file, so 95 lines fill nine and leave five, 500 bytes, in the
  // current one. Of the nine, only the newest two are kept.
  for (int index = 0; index < 95; ++index)
    log->append(line + std::to_string(index % 10));
  EXPECT_EQ(files(), (std::vector<std::string>{"trampoline.log", "trampoline.log.1",
                                               "trampoline.log.2", "trampoline.log.lock"}));
  for (const std::string& name : files())
    EXPECT_LE(fs::file_size(log_.parent_path() / name), 1000U) << name;
  EXPECT_EQ(read_file(log_).size(), 500U) << "the last five lines";
  EXPECT_EQ((fs::status(log_).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TrampolineLogFile, AChildsLinesAreAppendedOneByOne) {
  const auto log = TrampolineLog::open(log_);
  // The empty line is dropped, and the last piece, which has no line feed, is still written and
  // gets one.
  log->append_child_lines("pre_exec error: one\n\npre_exec error: two\npre_exec error: cut");
  EXPECT_EQ(read_file(log_), "pre_exec error: one\npre_exec error: two\npre_exec error: cut\n");
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
