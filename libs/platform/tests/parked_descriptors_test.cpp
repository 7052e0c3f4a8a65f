#include "qv_platform/parked_descriptors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/close_without_waiting.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/pipe.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_testkit/unanswered_flush_mount.hpp"

namespace {

using qv_platform::ClosingTally;
using qv_platform::ParkedDescriptors;

bool numbered(int number) {
  return ::fcntl(number, F_GETFD) != -1;
}

// A file of a FUSE mount whose server never answers FLUSH, among others: a
// close of it in the wrong place never ends.
class ParkedBesideAStuckFile : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();
    QV_SKIP_UNLESS_FUSE();
    std::filesystem::create_directory(scratch_.path() / "mnt");
    auto started = qv_testkit::UnansweredFlushMount::start(scratch_.path() / "mnt", 0);
    ASSERT_TRUE(started) << "cannot mount FUSE at " << (scratch_.path() / "mnt");
    mount_.emplace(*std::move(started));
  }

  qv_base::UniqueFd stuck_file() const {
    return qv_base::UniqueFd(::open(mount_->file().c_str(), O_WRONLY | O_CLOEXEC));
  }

  qv_testkit::TempDir scratch_{"qv-parked"};
  std::optional<qv_testkit::UnansweredFlushMount> mount_;
  const std::shared_ptr<ClosingTally> party_ = std::make_shared<ClosingTally>();
};

// Parked, none is in the table (a fork would inherit none); the copies that
// were count on the party until closed, and the stuck one's close never
// ends. Taken back, they are the same files in the same order.
TEST_F(ParkedBesideAStuckFile, LeaveTheTableAndComeBackInOrder) {
  qv_testkit::Pipe pipe = qv_testkit::make_pipe();
  std::vector<qv_base::UniqueFd> fds;
  fds.push_back(std::move(pipe.read_end));
  fds.push_back(stuck_file());
  fds.emplace_back(::open(scratch_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  for (const auto& fd : fds)
    ASSERT_TRUE(fd.valid());
  struct ::stat temporary {};
  ASSERT_EQ(::fstat(fds[2].get(), &temporary), 0);
  std::vector<int> numbers;
  for (const auto& fd : fds)
    numbers.push_back(fd.get());

  auto parked = ParkedDescriptors::park(fds, party_);
  ASSERT_TRUE(parked) << parked.error().message();
  EXPECT_EQ(parked->size(), 3U);
  for (const auto& fd : fds)
    EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(qv_testkit::eventually([&] {
    return !numbered(numbers[0]) && !numbered(numbers[1]) && !numbered(numbers[2]) &&
           party_->waiting() == 1;
  })) << "a parked descriptor stayed in the table";

  auto taken = parked->take();
  ASSERT_TRUE(taken) << taken.error().message();
  ASSERT_EQ(taken->size(), 3U);
  EXPECT_EQ(parked->size(), 0U);
  ASSERT_EQ(::write(pipe.write_end.get(), "p", 1), 1);
  char byte = 0;
  EXPECT_EQ(::read((*taken)[0].get(), &byte, 1), 1);
  EXPECT_EQ(::fcntl((*taken)[1].get(), F_GETFL) & O_ACCMODE, O_WRONLY);
  struct ::stat again {};
  ASSERT_EQ(::fstat((*taken)[2].get(), &again), 0);
  EXPECT_EQ(again.st_ino, temporary.st_ino);
  for (const auto& fd : *taken)
    EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  auto none = parked->take();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  qv_platform::close_without_waiting(*taken, party_);
  mount_.reset();
  EXPECT_TRUE(qv_testkit::eventually([&] { return party_->waiting() == 0; }));
}

// Dropped untaken, the files are released, not closed: nothing flushes, so
// the drop returns here and now (were it to flush, this test would never
// end) and the party counts only the table's own copies.
TEST_F(ParkedBesideAStuckFile, DroppedUntakenNeverWaitOnTheirFiles) {
  std::vector<qv_base::UniqueFd> fds;
  fds.push_back(stuck_file());
  fds.push_back(stuck_file());
  {
    auto parked = ParkedDescriptors::park(fds, party_);
    ASSERT_TRUE(parked) << parked.error().message();
  }
  // The holder itself closes on the party's threads too, and soon ends.
  EXPECT_TRUE(qv_testkit::eventually([&] { return party_->waiting() == 2U; })) << party_->waiting();

  mount_.reset();
  EXPECT_TRUE(qv_testkit::eventually([&] { return party_->waiting() == 0; }));
}

}  // namespace
