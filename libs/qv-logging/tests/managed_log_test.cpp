// The bounded log: preparation, rotation and pruning on real files, and
// several processes sharing one log.

#include "qv_logging/file_logging/managed_log.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "log_test_support.hpp"
#include "qv_logging/file_logging/log_destination.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_logging::file_logging {
namespace {

using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::write_file;

namespace fs = std::filesystem;

Result<ManagedLog> prepare_log(const fs::path& path, LogBounds bounds) {
  auto destination = prepare_destination(path, bounds);
  if (!destination)
    return std::unexpected(std::move(destination).error());
  EXPECT_TRUE(std::holds_alternative<ManagedLog>(*destination));
  return std::get<ManagedLog>(std::move(*destination));
}

// 400 bytes, one letter repeated, so each file shows which records it holds.
std::string record(int index) {
  return std::string(399, static_cast<char>('a' + index)) + "\n";
}

std::string records(std::initializer_list<int> indices) {
  std::string text;
  for (const int index : indices)
    text += record(index);
  return text;
}

TEST(RotatedNames, AreTheNameADotAndTheNumberOrSuffix) {
  EXPECT_EQ(rotated_name("d.log", 3), "d.log.3");
  EXPECT_EQ(suffixed_name("d.log", "lock"), "d.log.lock");
}

TEST(ManagedLog, RotatesBeforeARecordThatDoesNotFit) {
  struct Case {
    std::uint64_t retained;
    int records_written;
    std::map<std::string, std::string> files;  // name → content, besides d.log.lock
  };
  const Case cases[] = {
      {5, 2, {{"d.log", records({0, 1})}}},
      {5, 3, {{"d.log", records({2})}, {"d.log.1", records({0, 1})}}},
      {5,
       7,
       {{"d.log", records({6})},
        {"d.log.1", records({4, 5})},
        {"d.log.2", records({2, 3})},
        {"d.log.3", records({0, 1})}}},
      // Two files: the oldest rotation is dropped to make room.
      {2, 5, {{"d.log", records({4})}, {"d.log.1", records({2, 3})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("retained " + std::to_string(c.retained) + ", records " +
                 std::to_string(c.records_written));
    const qv_testkit::TempDir dir;
    auto log = prepare_log(dir.path() / "d.log", {1000, c.retained});
    ASSERT_TRUE(log) << log.error().to_string();
    for (int i = 0; i < c.records_written; ++i)
      ASSERT_TRUE(log->write_record_bounded(record(i)));

    std::set<std::string> expected_names = {"d.log.lock"};
    for (const auto& [name, content] : c.files) {
      expected_names.insert(name);
      EXPECT_EQ(read_file(dir.path() / name), content) << name;
      EXPECT_EQ(mode_of(dir.path() / name), 0600u) << name;
    }
    EXPECT_EQ(names_in(dir.path()), expected_names);
  }
}

TEST(ManagedLog, RefusesARecordLargerThanTheBound) {
  const qv_testkit::TempDir dir;
  auto log = prepare_log(dir.path() / "d.log", {100, 2});
  ASSERT_TRUE(log);
  const auto written = log->write_record_bounded(std::string(101, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::invalid_input);
  EXPECT_EQ(written.error().message(), "log record exceeds configured file size");
  EXPECT_EQ(read_file(dir.path() / "d.log"), "");
}

TEST(ManagedLog, PreparationPrunesRotationsBeyondTheRetainedCount) {
  const qv_testkit::TempDir dir;
  for (const char* name : {"d.log.0", "d.log.4", "d.log.5", "d.log.7", "d.log.007",
                           "d.log.99999999999999999999999", "d.log.x", "d.log.4.gz", "other.7"}) {
    write_file(dir.path() / name, name);
  }
  ASSERT_TRUE(prepare_log(dir.path() / "d.log", {1000, 5}));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"d.log", "d.log.lock", "d.log.0",
                                                         "d.log.4", "d.log.99999999999999999999999",
                                                         "d.log.x", "d.log.4.gz", "other.7"}));
}

TEST(ManagedLog, PreparationRotatesAnActiveFileAlreadyAtTheBound) {
  const std::pair<std::size_t, bool> cases[] = {
      {0, false}, {999, false}, {1000, true}, {1500, true}};
  for (const auto& [size, rotated] : cases) {
    SCOPED_TRACE(size);
    const qv_testkit::TempDir dir;
    write_file(dir.path() / "d.log", std::string(size, 'o'));
    ASSERT_TRUE(prepare_log(dir.path() / "d.log", {1000, 5}));
    EXPECT_EQ(read_file(dir.path() / "d.log").size(), rotated ? 0 : size);
    EXPECT_EQ(fs::exists(dir.path() / "d.log.1"), rotated);
  }
}

TEST(ManagedLog, PreparationMakesTheActiveFilePrivate) {
  const qv_testkit::TempDir dir;
  write_file(dir.path() / "d.log", "kept\n");
  fs::permissions(dir.path() / "d.log", fs::perms(0644));
  ASSERT_TRUE(prepare_log(dir.path() / "d.log", {1000, 5}));
  EXPECT_EQ(mode_of(dir.path() / "d.log"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "d.log.lock"), 0600u);
  EXPECT_EQ(read_file(dir.path() / "d.log"), "kept\n");
}

TEST(ManagedLog, PreparationRefusesUnsafeLogFiles) {
  struct Case {
    std::string label;
    std::function<void(const fs::path& dir)> plant;
    std::string message;  // "{dir}" stands for the test's directory
  };
  const Case cases[] = {
      {"hard-linked active file",
       [](const fs::path& dir) {
         write_file(dir / "d.log", "");
         fs::create_hard_link(dir / "d.log", dir / "second-name");
       },
       "preparing bounded log {dir}/d.log: {dir}/d.log is not a singly linked regular file"},
      {"symlinked log path",
       [](const fs::path& dir) {
         write_file(dir / "target", "");
         fs::create_symlink(dir / "target", dir / "d.log");
       },
       "refusing symlink log path {dir}/d.log"},
      {"directory at the log path",
       [](const fs::path& dir) { fs::create_directory(dir / "d.log"); },
       "log path {dir}/d.log is not a regular file"},
      // A FIFO among the rotations must not stall the daemon's start.
      {"FIFO rotation", [](const fs::path& dir) { ::mkfifo((dir / "d.log.1").c_str(), 0600); },
       "preparing bounded log {dir}/d.log: openat {dir}/d.log.1: No such device or address (os "
       "error 6)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const qv_testkit::TempDir dir;
    c.plant(dir.path());
    const auto prepared = prepare_log(dir.path() / "d.log", {1000, 5});
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().to_string(),
              std::regex_replace(c.message, std::regex("\\{dir\\}"), dir.path().string()));
  }
}

TEST(LogDestination, PathWithoutAFileNameIsRefused) {
  const qv_testkit::TempDir dir;
  const auto prepared = prepare_destination(dir.path().string() + "/", {1000, 5});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().to_string(), "log path " + dir.path().string() + "/ has no filename");
}

TEST(LogDestination, CharacterDeviceBecomesAPlainSink) {
  const auto prepared = prepare_destination("/dev/null", {1000, 5});
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  ASSERT_TRUE(std::holds_alternative<CharacterDeviceSink>(*prepared));
  EXPECT_FALSE(fs::exists("/dev/null.lock"));
}

TEST(LogDestination, MissingDirectoryErrorsSayWhichDirectory) {
  const qv_testkit::TempDir dir;
  write_file(dir.path() / "file", "");
  const auto prepared = prepare_destination(dir.path() / "file" / "logs" / "d.log", {1000, 5});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().to_string(),
            "opening log directory " + (dir.path() / "file" / "logs").string() +
                ": log directory component " + (dir.path() / "file").string() +
                " is not a directory");
}

// One record of a writer sharing a log: its length varies with its number,
// so a torn or merged record no longer matches the record its head names.
std::string shared_record(char writer, int index) {
  const std::size_t padding = 20 + static_cast<std::size_t>(index * 37 % 180);
  return std::string(1, writer) + "-" + std::to_string(index) + ":" + std::string(padding, '.') +
         "|\n";
}

TEST(ManagedLog, ProcessesSharingALogNeverSplitARecord) {
  const qv_testkit::TempDir dir;
  const fs::path path = dir.path() / "shared.log";
  constexpr int kRecordsEach = 150;
  const auto run_writer = [&](char writer) {
    auto log = prepare_log(path, {1000, 1000});
    for (int i = 0; log && i < kRecordsEach; ++i) {
      if (!log->write_record_bounded(shared_record(writer, i)))
        return false;
    }
    return log.has_value();
  };

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    std::_Exit(run_writer('c') ? 0 : 1);
  const bool parent_ok = run_writer('p');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(parent_ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::set<std::string> seen;
  const std::regex head("([cp])-([0-9]+):.*");
  for (const std::string& name : names_in(dir.path())) {
    if (name == "shared.log.lock")
      continue;
    const std::string content = read_file(dir.path() / name);
    EXPECT_LE(content.size(), 1000u) << name;
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find('\n', start);
      ASSERT_NE(end, std::string::npos) << name << " ends inside a record";
      const std::string line = content.substr(start, end + 1 - start);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line.begin(), line.end() - 1, match, head)) << line;
      EXPECT_EQ(line, shared_record(match[1].str()[0], std::stoi(match[2].str())));
      seen.insert(match[1].str() + match[2].str());
      start = end + 1;
    }
  }
  EXPECT_EQ(seen.size(), 2u * kRecordsEach);
}

}  // namespace
}  // namespace qv_logging::file_logging
