// The writer the writer thread calls: oversized records, failures and their
// reports, and files or directories changed under it between records.

#include "qv_logging/file_logging/secure_file_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_logging::file_logging {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::names_in;
using testing::read_file;
using testing::ReportLog;
using testing::write_file;

namespace fs = std::filesystem;

// Prepares the destination for `path` under `bounds`, then moves it into the writer. The writer's
// reporter comes from `reports`, so a test reads there what the writer reported besides checking
// what each call returned.
SecureFileWriter make_writer(const fs::path& path, LogBounds bounds, RecordFormat format,
                             ReportLog& reports) {
  auto destination = prepare_destination(path, bounds);
  EXPECT_TRUE(destination) << destination.error().to_string();
  return SecureFileWriter(std::move(*destination), path, format, reports.reporter());
}

// The two sizes decide the next test: against a bound of 100 bytes the 80-byte plaintext marker
// fits and the 132-byte JSON marker does not.
TEST(OversizedMarker, IsExactInBothFormats) {
  const std::string plaintext = oversized_record_marker(RecordFormat::plaintext, 150, 100);
  EXPECT_EQ(plaintext,
            "qv-logging: oversized log record omitted (record_bytes=150, max_file_bytes=100)\n");
  // The size counts the closing line feed, 79 characters and one more, since that byte takes up
  // room in the file too.
  EXPECT_EQ(plaintext.size(), 80u);
  const std::string json = oversized_record_marker(RecordFormat::json, 150, 100);
  EXPECT_EQ(json,
            R"({"level":"ERROR","target":"qv_logging","fields":{"message":"oversized log record )"
            R"(omitted","record_bytes":150,"max_file_bytes":100}})"
            "\n");
  EXPECT_EQ(json.size(), 132u);
}

TEST(SecureFileWriter, OversizedRecordLeavesAMarkerWhereOneFits) {
  const std::pair<RecordFormat, std::string> cases[] = {
      {RecordFormat::plaintext, oversized_record_marker(RecordFormat::plaintext, 150, 100)},
      {RecordFormat::json, ""},  // the JSON marker is longer than the bound itself
  };
  for (const auto& [format, file_content] : cases) {
    SCOPED_TRACE(file_content);
    const qv_testkit::TempDir dir;
    ReportLog reports;
    SecureFileWriter writer = make_writer(dir.path() / "d.log", {100, 5}, format, reports);

    // The result is the length of the record handed in, 150, although at most an 80-byte marker
    // reaches the file. Dropping an oversized record therefore counts as success for the caller.
    EXPECT_EQ(writer.write(std::string(150, 'x')), 150u);
    EXPECT_EQ(read_file(dir.path() / "d.log"), file_content);
    EXPECT_EQ(writer.write(std::string(150, 'y')), 150u);

    // Both oversized writes have run by now, and a single line is expected, so the second drop is
    // silent.
    const std::string report = "qv-logging: omitted oversized log record for " +
                               (dir.path() / "d.log").string() +
                               ": 150 bytes exceeds 100-byte limit";
    EXPECT_THAT(reports.lines(), ElementsAre(report));
  }
}

TEST(SecureFileWriter, ReplacedDirectoryIsReportedOncePerRunOfFailures) {
  const qv_testkit::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  const fs::path path = logs / "d.log";
  ReportLog reports;
  SecureFileWriter writer = make_writer(path, {1000, 5}, RecordFormat::plaintext, reports);
  // Renaming keeps the original directory and its d.log alive as "held", while the old path now
  // names a new, empty directory. A check by path alone would not notice the change.
  const auto swap_in_impostor = [&] {
    fs::rename(logs, dir.path() / "held");
    fs::create_directory(logs);
  };
  // The impostor has to go first, to free the name for the original directory.
  const auto swap_back = [&] {
    fs::remove_all(logs);
    fs::rename(dir.path() / "held", logs);
  };
  const std::string failure = "qv-logging: file logging failed for " + path.string() +
                              ": log directory " + logs.string() + " was replaced";

  ASSERT_TRUE(writer.write("one\n"));
  swap_in_impostor();
  const auto refused = writer.write("two\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "log directory " + logs.string() + " was replaced");
  // This second failure in a row is returned to the caller like the first but adds no line to the
  // reports.
  EXPECT_FALSE(writer.write("three\n"));
  EXPECT_THAT(reports.lines(), ElementsAre(failure));
  // The impostor stays empty: the writer did not make a new d.log in it by opening the path again.
  EXPECT_THAT(names_in(logs), IsEmpty());

  // A success re-arms the report.
  swap_back();
  ASSERT_TRUE(writer.write("four\n"));
  swap_in_impostor();
  EXPECT_FALSE(writer.write("five\n"));
  // One line stands for "two" and one for "five"; "three" fell in the first run of failures, which
  // "four" ended.
  EXPECT_THAT(reports.lines(), ElementsAre(failure, failure));
  EXPECT_THAT(names_in(logs), IsEmpty());
  // Refused records are lost, not kept back: "two" and "three" do not appear when writing works
  // again with "four".
  EXPECT_EQ(read_file(dir.path() / "held" / "d.log"), "one\nfour\n");
}

TEST(SecureFileWriter, NothingIsWrittenThroughAPlantedLink) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& logs, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"active file replaced by a link",
       [](const fs::path& logs, const fs::path& outside) {
         fs::remove(logs / "d.log");
         fs::create_symlink(outside / "victim", logs / "d.log");
       }},
      {"active file hard-linked elsewhere",
       [](const fs::path& logs, const fs::path& outside) {
         // A hard link cannot be made over an existing name, so the victim is removed first.
         // Afterwards d.log still leads to the same inode, but its link count is 2.
         fs::remove(outside / "victim");
         fs::create_hard_link(logs / "d.log", outside / "victim");
       }},
      {"lock file replaced",
       [](const fs::path& logs, const fs::path&) {
         // Renaming instead of deleting keeps the old lock file's inode in use, so the new file is
         // sure to have a different inode number.
         fs::rename(logs / "d.log.lock", logs / "old.lock");
         write_file(logs / "d.log.lock", "");
       }},
      {"directory replaced by a link",
       [](const fs::path& logs, const fs::path& outside) {
         fs::rename(logs, logs.parent_path() / "held");
         fs::create_symlink(outside, logs);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const qv_testkit::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    const fs::path outside = dir.path() / "outside";
    fs::create_directory(outside);
    write_file(outside / "victim", "");
    ReportLog reports;
    SecureFileWriter writer =
        make_writer(logs / "d.log", {1000, 5}, RecordFormat::plaintext, reports);
    // The change is planted after one successful record, so each case tests what the writer checks
    // between records and not what it checks at the start.
    ASSERT_TRUE(writer.write("before\n"));

    c.plant(logs, outside);

    EXPECT_FALSE(writer.write("planted\n"));
    EXPECT_EQ(reports.lines().size(), 1u);
    // In the hard-link case the victim rightly holds "before\n", so the test looks for the planted
    // record instead of expecting an empty file.
    const std::string victim = read_file(outside / "victim");
    EXPECT_EQ(victim.find("planted"), std::string::npos) << victim;
    // With the directory replaced by a link, opening the log by its path would create this file.
    EXPECT_FALSE(fs::exists(outside / "d.log"));
  }
}

// Both records exceed the 10-byte bound, yet they are accepted in full and nothing is reported as
// oversized: the size bound does not apply to a device.
TEST(SecureFileWriter, DeviceSinkTakesRecordsWithoutRotation) {
  ReportLog reports;
  SecureFileWriter writer = make_writer("/dev/null", {10, 2}, RecordFormat::plaintext, reports);
  EXPECT_EQ(writer.write(std::string(50, 'x')), 50u);
  EXPECT_TRUE(writer.write_all(std::string(5000, 'y')));
  EXPECT_THAT(reports.lines(), IsEmpty());
}

}  // namespace
}  // namespace qv_logging::file_logging
