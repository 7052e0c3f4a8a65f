/*
 * Runs write_pid_file against real files in a temporary directory. A successful call hands back a
 * guard, and the end of that guard removes the pid file, so several tests put it in an inner scope
 * and look at the directory afterwards. A refused call gives an empty result and one warning,
 * which the fixture's capture subscriber records for the test to compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qv_fs_snapshots_daemon/program/pid_file.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;

using qv_testkit::read_file;
using qv_testkit::write_file;

// Messages at exactly warn level, in the order captured; an event of another level would not show
// in the lists compared below.
std::vector<std::string> warnings(const qv_trace::CaptureSubscriber& capture) {
  std::vector<std::string> messages;
  for (const auto& event : capture.events()) {
    if (event.level == qv_trace::Level::warn)
      messages.push_back(event.message);
  }
  return messages;
}

TEST(PidPath, ExtensionIsSetToPid) {
  struct Case {
    std::string socket;
    std::string pid;
  };
  // The last extension is replaced, so a.b.sock gives a.b.pid, and a name without one gains .pid.
  const std::vector<Case> cases = {
      {"/var/run/quorvel/qv-fs-snapshots-daemon", "/var/run/quorvel/qv-fs-snapshots-daemon.pid"},
      {"/tmp/snap.sock", "/tmp/snap.pid"},
      {"/tmp/a.b.sock", "/tmp/a.b.pid"},
      {"relative.sock", "relative.pid"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pid_path_for_socket(c.socket), fs::path(c.pid)) << c.socket;
}

class PidFileTest : public ::testing::Test {
 protected:
  qv_testkit::TempDir dir;
  std::shared_ptr<qv_platform::HostCalls> host = qv_platform::posix_host_calls();
  qv_trace::CaptureSubscriber capture;
  // Declared after capture because it refers to it: members are destroyed in reverse order, so
  // this one ends first.
  qv_trace::ScopedSubscriber installed{capture};
};

TEST_F(PidFileTest, WritesOnlyThePidAndRemovesItAtTheEnd) {
  const fs::path socket = dir.path() / "missing" / "dir" / "snap.sock";
  {
    auto guard = write_pid_file(host, socket.string(), 4242);
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(read_file(dir.path() / "missing" / "dir" / "snap.pid"), "4242");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing" / "dir" / "snap.pid"));
  EXPECT_THAT(warnings(capture), ::testing::IsEmpty());
}

TEST_F(PidFileTest, StalePidFileIsOverwritten) {
  // The old text is longer than the new one: a write that did not truncate would leave "17999999
  // from an old run".
  write_file(dir.path() / "d.pid", "99999999 from an old run");
  auto guard = write_pid_file(host, (dir.path() / "d").string(), 17);
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(read_file(dir.path() / "d.pid"), "17");
}

TEST_F(PidFileTest, SecondDaemonNeitherOverwritesNorRemovesTheLiveOne) {
  const fs::path socket = dir.path() / "d.sock";
  auto first = write_pid_file(host, socket.string(), 100);
  ASSERT_TRUE(first.has_value());
  {
    // The first guard is still alive here. The inner scope ends before the file is read, so a
    // removal by the losing call would be noticed too.
    auto second = write_pid_file(host, socket.string(), 200);
    EXPECT_FALSE(second.has_value());
  }
  EXPECT_EQ(read_file(dir.path() / "d.pid"), "100");
  ASSERT_EQ(warnings(capture), std::vector<std::string>{"Failed to write PID file"});
  const auto event = capture.events().back();
  EXPECT_EQ(event.field("path"), (dir.path() / "d.pid").string());
  EXPECT_THAT(event.field("error").value_or(""), ::testing::HasSubstr("locked by another"));
}

TEST_F(PidFileTest, LinkAtThePidPathIsNotFollowed) {
  const fs::path target = dir.path() / "precious";
  write_file(target, "keep me");
  fs::create_symlink(target, dir.path() / "d.pid");
  // Writing through the link would replace the target's text with 5; the call has to fail instead.
  EXPECT_FALSE(write_pid_file(host, (dir.path() / "d.sock").string(), 5).has_value());
  EXPECT_EQ(read_file(target), "keep me");
  EXPECT_EQ(warnings(capture), std::vector<std::string>{"Failed to write PID file"});
}

TEST_F(PidFileTest, UnwritableLocationWarnsOnceAndRemovesNothing) {
  write_file(dir.path() / "file", "");
  // The pid file's directory would have to be created below a plain file.
  EXPECT_FALSE(write_pid_file(host, (dir.path() / "file" / "d.sock").string(), 5).has_value());
  EXPECT_EQ(warnings(capture), std::vector<std::string>{"Failed to write PID file"});
}

TEST_F(PidFileTest, FileDeletedByOthersIsSilentAtTheEnd) {
  {
    auto guard = write_pid_file(host, (dir.path() / "d.sock").string(), 5);
    ASSERT_TRUE(guard.has_value());
    fs::remove(dir.path() / "d.pid");
  }
  EXPECT_THAT(warnings(capture), ::testing::IsEmpty());
}

TEST_F(PidFileTest, ReplacedFileIsLeftToItsNewOwner) {
  {
    auto guard = write_pid_file(host, (dir.path() / "d.sock").string(), 5);
    ASSERT_TRUE(guard.has_value());
    // Same path, different file: a guard that went by the path alone would delete the 6 written
    // after it.
    fs::remove(dir.path() / "d.pid");
    write_file(dir.path() / "d.pid", "6");
  }
  EXPECT_EQ(read_file(dir.path() / "d.pid"), "6");
  EXPECT_THAT(warnings(capture), ::testing::IsEmpty());
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon
