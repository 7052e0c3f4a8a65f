// Files opened through a held log directory: private, singly linked regular
// files only, and the directory itself checked again against its path.

#include "qv_logging/file_logging/managed_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log_test_support.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_logging::file_logging {
namespace {

using testing::mode_of;
using testing::write_file;

namespace fs = std::filesystem;

ManagedDirectory open_directory(const fs::path& path) {
  auto opened = ManagedDirectory::open(path);
  EXPECT_TRUE(opened) << opened.error().to_string();
  return std::move(*opened);
}

TEST(ManagedDirectory, CreatesItsDirectoryAndPrivateFiles) {
  const qv_testkit::TempDir dir;
  const fs::path logs = dir.path() / "a" / "b";
  const ManagedDirectory managed = open_directory(logs);

  const auto file = managed.open_private_regular("d.log", CreateFile::yes);

  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / "d.log"), 0600u);
  ASSERT_EQ(::write(file->get(), "x\n", 2), 2);
  EXPECT_EQ(testing::read_file(logs / "d.log"), "x\n");
}

TEST(ManagedDirectory, CreationOutlastsAnEntryThatKeepsVanishing) {
  const qv_testkit::TempDir dir;
  for (const int failures : {kCreateAttempts - 1, kCreateAttempts}) {
    SCOPED_TRACE(failures);
    auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
    auto managed = ManagedDirectory::open(dir.path(), twin);
    ASSERT_TRUE(managed);
    const std::string name = "d" + std::to_string(failures) + ".log";
    for (int i = 0; i < failures; ++i)
      twin->fail_next(qv_platform::HostCall::Openat, ENOENT, name);

    const auto file = managed->open_private_regular(name, CreateFile::yes);

    EXPECT_EQ(file.has_value(), failures < kCreateAttempts);
    EXPECT_EQ(fs::exists(dir.path() / name), failures < kCreateAttempts);
  }
}

TEST(ManagedDirectory, ResetsLooserModesToPrivate) {
  const qv_testkit::TempDir dir;
  write_file(dir.path() / "d.log", "old\n");
  fs::permissions(dir.path() / "d.log", fs::perms(0644));
  const ManagedDirectory managed = open_directory(dir.path());

  ASSERT_TRUE(managed.open_private_regular("d.log", CreateFile::no));
  EXPECT_EQ(mode_of(dir.path() / "d.log"), 0600u);
}

TEST(ManagedDirectory, RefusesWhatIsNotASinglyLinkedRegularFile) {
  const qv_testkit::TempDir dir;
  write_file(dir.path() / "linked.log", "");
  fs::create_hard_link(dir.path() / "linked.log", dir.path() / "elsewhere");
  write_file(dir.path() / "outside", "");
  fs::create_symlink(dir.path() / "outside", dir.path() / "symlink.log");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.log").c_str(), 0600), 0);
  const ManagedDirectory managed = open_directory(dir.path());

  const auto linked = managed.open_private_regular("linked.log", CreateFile::yes);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind(), ErrorKind::invalid_input);
  EXPECT_EQ(linked.error().message(),
            (dir.path() / "linked.log").string() + " is not a singly linked regular file");

  // Never through a link, and never an open that waits for a FIFO's reader.
  EXPECT_EQ(managed.open_private_regular("symlink.log", CreateFile::yes).error().code(),
            std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(managed.open_private_regular("fifo.log", CreateFile::no));
  EXPECT_EQ(testing::read_file(dir.path() / "outside"), "");

  EXPECT_EQ(managed.open_private_regular("a/b", CreateFile::yes).error().code(),
            std::errc::invalid_argument);
}

TEST(ManagedDirectory, FileIdentityFailsOnceTheEntryIsReplaced) {
  const qv_testkit::TempDir dir;
  const ManagedDirectory managed = open_directory(dir.path());
  const auto file = managed.open_private_regular("d.log", CreateFile::yes);
  ASSERT_TRUE(file);
  ASSERT_TRUE(managed.validate_file_identity("d.log", *file));

  fs::rename(dir.path() / "d.log", dir.path() / "moved.log");
  write_file(dir.path() / "d.log", "");

  const auto replaced = managed.validate_file_identity("d.log", *file);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), (dir.path() / "d.log").string() +
                                            " was replaced or is not a singly linked regular file");
}

TEST(ManagedDirectory, DirectoryIdentityFailsOnceTheDirectoryIsReplaced) {
  const qv_testkit::TempDir dir;
  const ManagedDirectory managed = open_directory(dir.path() / "logs");
  ASSERT_TRUE(managed.validate_directory_identity());

  fs::rename(dir.path() / "logs", dir.path() / "logs.old");
  fs::create_directory(dir.path() / "logs");
  const auto replaced = managed.validate_directory_identity();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind(), ErrorKind::invalid_input);
  EXPECT_EQ(replaced.error().message(),
            "log directory " + (dir.path() / "logs").string() + " was replaced");

  fs::remove(dir.path() / "logs");
  EXPECT_EQ(managed.validate_directory_identity().error().message(),
            "log directory component " + (dir.path() / "logs").string() + " does not exist");
}

TEST(ManagedDirectory, RemovesOnlySinglyLinkedRegularFiles) {
  const qv_testkit::TempDir dir;
  write_file(dir.path() / "d.log.1", "");
  fs::create_directory(dir.path() / "d.log.2");
  write_file(dir.path() / "d.log.3", "");
  fs::create_hard_link(dir.path() / "d.log.3", dir.path() / "keep");
  const ManagedDirectory managed = open_directory(dir.path());

  EXPECT_TRUE(managed.remove_file_if_present("d.log.1"));
  EXPECT_FALSE(fs::exists(dir.path() / "d.log.1"));
  EXPECT_TRUE(managed.remove_file_if_present("d.log.9"));
  EXPECT_EQ(managed.remove_file_if_present("d.log.2").error().message(),
            "rotation path " + (dir.path() / "d.log.2").string() + " is a directory");
  EXPECT_EQ(managed.remove_file_if_present("d.log.3").error().message(),
            "rotation path " + (dir.path() / "d.log.3").string() +
                " is not a singly linked regular file");
  EXPECT_TRUE(fs::exists(dir.path() / "d.log.3"));
}

}  // namespace
}  // namespace qv_logging::file_logging
