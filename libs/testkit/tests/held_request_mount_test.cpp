#include "qv_testkit/held_request_mount.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_testkit {
namespace {

namespace fs = std::filesystem;

// Only a server that never took the request waits this long.
constexpr std::chrono::milliseconds kHeldRequestPatience{60'000};

int errno_unless(bool succeeded) {
  return succeeded ? 0 : errno;
}

qv_base::UniqueFd open_mounted_file(const fs::path& mount_point) {
  return qv_base::UniqueFd(::open((mount_point / "file").c_str(), O_RDWR | O_CLOEXEC));
}

// Calls that each end in one request of a kind the server can hold: 0 once
// they succeeded, else the errno.
int look_up_mounted_file(const fs::path& mount_point) {
  return errno_unless(::access((mount_point / "file").c_str(), F_OK) == 0);
}

int stat_mount_root(const fs::path& mount_point) {
  struct ::stat status {};
  return errno_unless(::stat(mount_point.c_str(), &status) == 0);
}

int change_mount_roots_mode(const fs::path& mount_point) {
  return errno_unless(::chmod(mount_point.c_str(), 0755) == 0);
}

int make_directory_in_mount(const fs::path& mount_point) {
  return errno_unless(::mkdir((mount_point / "made").c_str(), 0755) == 0);
}

int open_and_drop_mounted_file(const fs::path& mount_point) {
  return errno_unless(open_mounted_file(mount_point).valid());
}

int read_mounted_file(const fs::path& mount_point) {
  const qv_base::UniqueFd file = open_mounted_file(mount_point);
  if (!file.valid())
    return errno;
  char byte = 0;
  return errno_unless(::read(file.get(), &byte, 1) == 0);
}

int close_mounted_file(const fs::path& mount_point) {
  const int file = ::open((mount_point / "file").c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0)
    return errno;
  return errno_unless(::close(file) == 0);
}

struct HeldKindCase {
  const char* name;
  FuseRequest held;
  int (*call)(const fs::path& mount_point);
  int answered = 0;  // the errno the call ends with once released
};

class HeldRequestMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();
    QV_SKIP_UNLESS_FUSE();
    fs::create_directory(mount_point_);
  }

  [[nodiscard]] std::optional<HeldRequestMount> mount_holding(FuseRequest held) const {
    return HeldRequestMount::start(
        mount_point_,
        {.held = held, .also_held = std::nullopt, .owner = 0, .access = MountAccess::owner});
  }

  const TempDir scratch_{"qv-held-request"};
  const fs::path mount_point_ = scratch_.path() / "mnt";
};

class HeldRequestKinds : public HeldRequestMountTest,
                         public ::testing::WithParamInterface<HeldKindCase> {};

// The call waits for the server while it holds the request, and gets the
// usual answer once it lets go (a new directory is always refused).
TEST_P(HeldRequestKinds, WaitsUntilReleasedThenSucceeds) {
  auto mount = mount_holding(GetParam().held);
  ASSERT_TRUE(mount) << "cannot mount FUSE at " << mount_point_;
  std::atomic<bool> finished = false;
  int outcome = -1;
  std::thread caller([&] {
    outcome = GetParam().call(mount_point_);
    finished = true;
  });
  const bool arrived = mount->request_arrived(kHeldRequestPatience);
  const bool finished_while_held = finished;
  mount->release();
  caller.join();

  EXPECT_TRUE(arrived);
  EXPECT_FALSE(finished_while_held);
  EXPECT_EQ(outcome, GetParam().answered) << std::strerror(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, HeldRequestKinds,
    ::testing::Values(HeldKindCase{"Lookup", FuseRequest::lookup, look_up_mounted_file},
                      HeldKindCase{"Getattr", FuseRequest::getattr, stat_mount_root},
                      HeldKindCase{"Setattr", FuseRequest::setattr, change_mount_roots_mode},
                      HeldKindCase{"Mkdir", FuseRequest::mkdir, make_directory_in_mount, EROFS},
                      HeldKindCase{"Open", FuseRequest::open, open_and_drop_mounted_file},
                      HeldKindCase{"Read", FuseRequest::read, read_mounted_file},
                      HeldKindCase{"Flush", FuseRequest::flush, close_mounted_file}),
    [](const ::testing::TestParamInfo<HeldKindCase>& info) { return info.param.name; });

// A close held does not hold up the others' opening and looking; once
// released, a later close is answered at once.
TEST_F(HeldRequestMountTest, AnswersOtherKindsWhileHoldingAndLaterOnesAfterRelease) {
  auto mount = mount_holding(FuseRequest::flush);
  ASSERT_TRUE(mount) << "cannot mount FUSE at " << mount_point_;
  std::thread closer([&] { (void)close_mounted_file(mount_point_); });
  const bool arrived = mount->request_arrived(kHeldRequestPatience);
  // Kept open until the release: its own close would be held too.
  qv_base::UniqueFd opened = open_mounted_file(mount_point_);
  const int open_error = errno_unless(opened.valid());
  mount->release();
  closer.join();

  EXPECT_TRUE(arrived);
  EXPECT_EQ(open_error, 0) << std::strerror(open_error);
  EXPECT_EQ(::close(opened.release()), 0);
  EXPECT_EQ(close_mounted_file(mount_point_), 0);
}

// What the tests of never-answered closes rely on: the mount's end ends a
// close still held.
TEST_F(HeldRequestMountTest, ItsEndEndsARequestStillHeld) {
  auto mount = mount_holding(FuseRequest::flush);
  ASSERT_TRUE(mount) << "cannot mount FUSE at " << mount_point_;
  std::thread closer([&] { (void)close_mounted_file(mount_point_); });
  EXPECT_TRUE(mount->request_arrived(kHeldRequestPatience));
  mount.reset();
  closer.join();
}

}  // namespace
}  // namespace qv_testkit
