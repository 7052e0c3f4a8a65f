#include "qv_platform/close_without_waiting.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/parked_descriptors.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/lingering_cargo.hpp"
#include "qv_testkit/nobody_without_tasks.hpp"
#include "qv_testkit/pipe.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_testkit/unanswered_flush_mount.hpp"

namespace {

using qv_platform::close_without_waiting;
using qv_platform::ClosingTally;

bool in_table(int number) {
  return ::fcntl(number, F_GETFD) != -1;
}

// Descriptors whose every close waits for a FLUSH their server never
// answers, until the mount goes.
class NeverEndingCloses : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();
    QV_TESTKIT_SKIP_IF_MISSING_(qv_testkit::missing_fuse());
    std::filesystem::create_directory(scratch_.path() / "mnt");
    auto started = qv_testkit::UnansweredFlushMount::start(scratch_.path() / "mnt", 0);
    ASSERT_TRUE(started) << "cannot mount FUSE at " << (scratch_.path() / "mnt");
    mount_.emplace(*std::move(started));
  }

  // `count` descriptors of the mount's file.
  std::vector<qv_base::UniqueFd> stuck_files(std::size_t count) const {
    std::vector<qv_base::UniqueFd> files;
    for (std::size_t index = 0; index < count; ++index)
      files.emplace_back(::open(mount_->file().c_str(), O_WRONLY | O_CLOEXEC));
    return files;
  }

  static std::vector<int> numbers_of(const std::vector<qv_base::UniqueFd>& fds) {
    std::vector<int> numbers;
    for (const auto& fd : fds)
      numbers.push_back(fd.get());
    return numbers;
  }

  qv_testkit::TempDir scratch_{"qv-closing"};
  std::optional<qv_testkit::UnansweredFlushMount> mount_;
};

// Each close starts at once and takes the descriptor out of the table, so a
// fork made meanwhile inherits none of them; the tally counts them until
// their closes end, which is when the server goes.
TEST_F(NeverEndingCloses, LeaveTheTableAtOnceAndCountUntilTheyEnd) {
  auto files = stuck_files(5);
  const std::vector<int> numbers = numbers_of(files);
  const auto party = std::make_shared<ClosingTally>();

  close_without_waiting(files, party);

  EXPECT_TRUE(qv_testkit::eventually([&] {
    for (const int number : numbers)
      if (in_table(number))
        return false;
    return true;
  })) << "a close that never ends kept its descriptor in the table";
  EXPECT_EQ(party->waiting(), 5U);
  EXPECT_EQ(party->threads(), 5U);

  mount_.reset();
  EXPECT_TRUE(qv_testkit::eventually([&] { return party->waiting() == 0; }));
}

// A party whose closes never end holds its own threads only: another
// party's ordinary file still closes, and so does one handed over for no
// party. Past its most threads, the stuck party's next descriptor waits,
// open, for one of its own threads.
TEST_F(NeverEndingCloses, HoldOnlyTheirOwnPartysThreads) {
  const auto stuck = std::make_shared<ClosingTally>(2);
  auto files = stuck_files(3);
  const std::vector<int> numbers = numbers_of(files);
  close_without_waiting(files, stuck);
  ASSERT_TRUE(
      qv_testkit::eventually([&] { return !in_table(numbers[0]) && !in_table(numbers[1]); }));

  const auto other = std::make_shared<ClosingTally>(2);
  std::vector<qv_base::UniqueFd> ordinary;
  ordinary.emplace_back(::open(scratch_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  ordinary.emplace_back(::open(scratch_.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const std::vector<int> ordinary_numbers = numbers_of(ordinary);
  close_without_waiting(std::span(ordinary).first(1), other);
  close_without_waiting(std::span(ordinary).subspan(1));

  EXPECT_TRUE(qv_testkit::eventually([&] {
    return other->waiting() == 0 && !in_table(ordinary_numbers[0]) &&
           !in_table(ordinary_numbers[1]);
  })) << "another party's closes waited behind the stuck party's";
  EXPECT_EQ(stuck->threads(), 2U);
  EXPECT_EQ(stuck->waiting(), 3U);
  EXPECT_TRUE(in_table(numbers[2])) << "past its most threads, a descriptor waits open";

  mount_.reset();
  EXPECT_TRUE(qv_testkit::eventually([&] { return stuck->waiting() == 0; }));
  EXPECT_FALSE(in_table(numbers[2]));
}

// With no task left for its user, a party cannot start a closing thread:
// its descriptor then waits open and counted, for the party's next thread,
// rather than closing on the caller's thread, which would wait as long as
// the server likes. Run in a child of nobody's, whose thread limit binds.
TEST_F(NeverEndingCloses, WaitOpenWhenNoThreadCanStartThenCloseOnTheNextThatDoes) {
  auto files = stuck_files(2);
  const int first = files[0].get();
  const int second = files[1].get();
  qv_testkit::ForkedCall party([&] {
    const auto tasks = qv_testkit::become_nobody_without_tasks();
    if (!tasks)
      return tasks.error();
    const auto tally = std::make_shared<ClosingTally>();
    close_without_waiting(std::span(files).first(1), tally);
    std::string report = "returned, waiting " + std::to_string(tally->waiting()) +
                         (in_table(first) ? ", held open" : ", gone");
    if (::setrlimit(RLIMIT_NPROC, &*tasks) != 0)
      return report + ", could not give tasks back";
    close_without_waiting(std::span(files).subspan(1), tally);
    const bool both_left = qv_testkit::eventually(
        [&] { return !in_table(first) && !in_table(second) && tally->threads() == 2; });
    return report + (both_left ? ", both closing" : ", not both closing");
  });

  EXPECT_TRUE(qv_testkit::eventually([&] { return party.finished(); }))
      << "a close that could get no thread waited on the caller's";
  mount_.reset();
  EXPECT_EQ(party.result(), "returned, waiting 1, held open, both closing");
}

// A party that never closes again still gets its held-back descriptor
// closed once threads can start again and someone retries; one whose tally
// goes meanwhile hands it to the unclaimed party rather than closing it on
// the thread that let the tally go. Run as nobody, whose thread limit binds.
TEST_F(NeverEndingCloses, HeldBackClosesStartOnARetryWithoutAnotherClose) {
  auto files = stuck_files(2);
  const int kept = files[0].get();
  const int orphaned = files[1].get();
  // The child's copy of the unclaimed party must not list a free thread
  // that only this process has.
  ASSERT_TRUE(qv_testkit::eventually([] { return ClosingTally::unclaimed()->threads() == 0; }));
  qv_testkit::ForkedCall party([&] {
    const auto tasks = qv_testkit::become_nobody_without_tasks();
    if (!tasks)
      return tasks.error();
    auto tally = std::make_shared<ClosingTally>();
    close_without_waiting(std::span(files).first(1), tally);
    auto gone = std::make_shared<ClosingTally>();
    close_without_waiting(std::span(files).subspan(1), gone);
    gone.reset();
    std::string report = "held back " + std::to_string(tally->held_back()) + "+" +
                         std::to_string(ClosingTally::unclaimed()->held_back()) +
                         (in_table(kept) && in_table(orphaned) ? ", open" : ", gone");
    if (::setrlimit(RLIMIT_NPROC, &*tasks) != 0)
      return report + ", could not give tasks back";
    report += ", after retries " + std::to_string(tally->retry_held_back()) + "+" +
              std::to_string(ClosingTally::unclaimed()->retry_held_back());
    const bool both_left =
        qv_testkit::eventually([&] { return !in_table(kept) && !in_table(orphaned); });
    return report + (both_left ? ", both closing" : ", not both closing");
  });

  EXPECT_TRUE(qv_testkit::eventually([&] { return party.finished(); }))
      << "a close that could get no thread waited on the caller's";
  mount_.reset();
  EXPECT_EQ(party.result(), "held back 1+1, open, after retries 0+0, both closing");
}

// What closes without calling into a file system closes here and now and
// is never counted; a regular file is counted until its thread closed it.
TEST(CloseWithoutWaiting, ClosesPipesHereAndFilesOnTheirPartysThreads) {
  const qv_testkit::TempDir scratch("qv-closing");
  qv_testkit::Pipe pipe = qv_testkit::make_pipe();
  std::vector<qv_base::UniqueFd> fds;
  fds.push_back(std::move(pipe.read_end));
  fds.emplace_back(::open(scratch.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  ASSERT_TRUE(fds.back().valid());
  const int pipe_number = fds.front().get();
  const int file_number = fds.back().get();
  const auto party = std::make_shared<ClosingTally>();

  close_without_waiting(fds, party);

  EXPECT_FALSE(in_table(pipe_number));
  for (const auto& fd : fds)
    EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(qv_testkit::eventually([&] { return party->waiting() == 0; }));
  EXPECT_FALSE(in_table(file_number));
}

// How a Unix socket another process handed over is let go of.
struct LettingGo {
  std::string_view name;
  std::function<void(std::vector<qv_base::UniqueFd>&, const std::shared_ptr<ClosingTally>&)> act;
};

const std::array kWaysToLetGo{
    LettingGo{"closed",
              [](std::vector<qv_base::UniqueFd>& fds, const std::shared_ptr<ClosingTally>& party) {
                close_without_waiting(fds, party);
              }},
    LettingGo{"parked, then dropped untaken",
              [](std::vector<qv_base::UniqueFd>& fds, const std::shared_ptr<ClosingTally>& party) {
                auto parked = qv_platform::ParkedDescriptors::park(fds, party);
                ASSERT_TRUE(parked) << parked.error().message();
              }},
};

// A Unix socket's queue may hold a socket set to linger, which its release
// waits on: letting go of the last reference returns at once, and the
// release waits on the party's thread, counted, until the lingering
// socket's data can go.
TEST(CloseWithoutWaiting, AUnixSocketCarryingALingeringSocketWaitsOnlyOnItsPartysThread) {
  for (const LettingGo& way : kWaysToLetGo) {
    SCOPED_TRACE(way.name);
    std::optional<qv_testkit::LingeringCargo> cargo = qv_testkit::lingering_cargo();
    ASSERT_TRUE(cargo) << "cannot make a lingering socket on the loopback";
    std::vector<qv_base::UniqueFd> fds;
    fds.push_back(std::move(cargo->carrier));
    const auto party = std::make_shared<ClosingTally>();
    std::atomic<bool> returned = false;
    std::thread caller([&] {
      way.act(fds, party);
      returned = true;
    });

    const bool returned_first = qv_testkit::eventually([&] { return returned.load(); });
    const std::size_t waiting_then = party->waiting();
    cargo->stalled_reader.reset();
    caller.join();
    EXPECT_TRUE(returned_first) << "the caller waited on the lingering socket";
    EXPECT_GE(waiting_then, 1U) << "the release was not counted on its party";
    EXPECT_TRUE(qv_testkit::eventually([&] { return party->waiting() == 0; }));
  }
}

}  // namespace
