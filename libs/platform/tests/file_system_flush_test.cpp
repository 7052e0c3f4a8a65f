/*
 * Checks the Linux and macOS forms of the file system flush by counting the host calls each one
 * makes through a shared HostCallsTwin. The twin's fail_next makes the next call of one kind fail,
 * so error paths run without a faulty disk.
 */
#include "qv_platform/file_system_flush.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_platform {
namespace {

class FileSystemFlushTest : public ::testing::Test {
 protected:
  std::shared_ptr<qv_testkit::HostCallsTwin> twin_ = std::make_shared<qv_testkit::HostCallsTwin>();
  qv_testkit::TempDir dir_{"qv-flush"};
};

TEST_F(FileSystemFlushTest, LinuxFlushesTheFileSystemUnderTheMountpoint) {
  LinuxFileSystemFlush flush(twin_);
  EXPECT_TRUE(flush.flush_mounted(dir_.path()).has_value());
  EXPECT_EQ(twin_->count(HostCall::Syncfs), 1u);
}

TEST_F(FileSystemFlushTest, LinuxFailuresNameTheCallAndTheMountpoint) {
  LinuxFileSystemFlush flush(twin_);
  const auto missing = dir_.path() / "missing";
  // The mountpoint is opened before it is flushed, so a missing one is reported as a failed Openat
  // and Syncfs is not reached.
  EXPECT_EQ(flush.flush_mounted(missing).error().text(),
            (HostError{HostCall::Openat, missing.string(), ENOENT}).text());
  EXPECT_EQ(twin_->count(HostCall::Syncfs), 0u);

  // The directory exists this time, so the open succeeds and the error comes from Syncfs. It still
  // carries the mountpoint's path, although syncfs itself takes only a descriptor.
  twin_->fail_next(HostCall::Syncfs, EIO);
  EXPECT_EQ(flush.flush_mounted(dir_.path()).error().text(),
            (HostError{HostCall::Syncfs, dir_.path().string(), EIO}).text());
}

TEST_F(FileSystemFlushTest, TheMacosFormFailsAtOnceAndStillFlushesEverything) {
  MacosFileSystemFlush flush(twin_);
  EXPECT_EQ(flush.flush_mounted(dir_.path()).error().text(), "syncfs is Linux-only");
  EXPECT_EQ(twin_->count(HostCall::Openat), 0u);
  EXPECT_EQ(twin_->count(HostCall::Syncfs), 0u);

  // A failure of the machine-wide flush is not reported (and spares this
  // test a real one).
  twin_->fail_next(HostCall::Sync, EIO);
  flush.flush_all();
  EXPECT_EQ(twin_->count(HostCall::Sync), 1u);
}

TEST_F(FileSystemFlushTest, TheHostFormOfThisBuildIsLinux) {
  EXPECT_NE(dynamic_cast<LinuxFileSystemFlush*>(host_file_system_flush(twin_).get()), nullptr);
}

}  // namespace
}  // namespace qv_platform
