/*
 * Tests CleanupQueues without real threads: the runner it is given only stores the jobs handed to
 * it, and a test then calls them in whatever order it likes. A job that is stored but not called
 * keeps its user's place occupied, which is how the bound per uid is reached. The tests compare
 * what was handed over, what has run and what unfinished() counts, also when a job throws or the
 * runner refuses one.
 */
#include "qv_fs_snapshots_daemon/server/cleanup_queues.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_trace/capture.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

constexpr std::uint32_t kPeer = 65534;
constexpr std::uint32_t kOtherUser = 4243;
constexpr std::uint32_t kRoot = 0;

// Keeps what the queues hand to a thread, so a test decides when each runs
// and a job never run stands for one stuck for ever.
struct HandedJobs {
  // In order of handing over; a job that waits for a place is not in here.
  std::vector<std::function<void()>> jobs;
  DetachedRunner runner() {
    // The runner captures this, so the struct must stay where it is for as long as the queues may
    // call it. The tests declare it before the queues, so it is destroyed after them.
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
};

std::size_t queued_records(const qv_trace::CaptureSubscriber& capture) {
  std::size_t found = 0;
  for (const auto& event : capture.events())
    found += event.field("operation") == "chroot_cleanup_queued" ? 1 : 0;
  return found;
}

TEST(CleanupQueues, APeersCleanUpsBeyondTheBoundWaitForItsOwnAndRunInTurnOthersDoNot) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  HandedJobs handed;
  const auto queues = CleanupQueues::create({.run_detached = handed.runner(), .per_uid = 2});
  std::vector<std::string> ran;
  const auto job = [&ran](std::string name) { return [&ran, name] { ran.push_back(name); }; };

  queues->start(kPeer, job("peer-1"));  // stuck for ever: never run below
  queues->start(kPeer, job("peer-2"));
  queues->start(kPeer, job("peer-3"));
  queues->start(kPeer, job("peer-4"));
  queues->start(kOtherUser, job("other-1"));
  queues->start(kRoot, job("root-1"));

  // With two places per uid, peer-1 and peer-2 are jobs[0] and jobs[1], other-1 is jobs[2] and
  // root-1 is jobs[3]; peer-3 and peer-4 wait but still count as unfinished.
  ASSERT_EQ(handed.jobs.size(), 4u) << "two of the peer's, the other user's and root's";
  EXPECT_EQ(queues->unfinished(), 6u);
  EXPECT_EQ(queued_records(capture), 1u) << "one record per stretch of waiting";

  handed.jobs[2]();
  handed.jobs[3]();
  EXPECT_EQ(ran, (std::vector<std::string>{"other-1", "root-1"}));

  // The peer's second ends: the waiting ones run after it, in order, though
  // the first is still stuck.
  handed.jobs[1]();
  EXPECT_EQ(ran, (std::vector<std::string>{"other-1", "root-1", "peer-2", "peer-3", "peer-4"}));
  EXPECT_EQ(queues->unfinished(), 1u);

  // Only peer-1 is unfinished, so one of the two places is free and this job is handed over at
  // once, as jobs[4].
  queues->start(kPeer, job("peer-5"));
  ASSERT_EQ(handed.jobs.size(), 5u) << "a place is free again";
  EXPECT_EQ(queued_records(capture), 1u);
  handed.jobs[4]();
  handed.jobs[0]();
  EXPECT_EQ(ran.back(), "peer-1");
  EXPECT_EQ(queues->unfinished(), 0u);
}

TEST(CleanupQueues, AJobThatThrowsDoesNotDropTheOnesWaitingBehindIt) {
  HandedJobs handed;
  const auto queues = CleanupQueues::create({.run_detached = handed.runner(), .per_uid = 1});
  bool second_ran = false;
  queues->start(kPeer, [] { throw std::runtime_error("walk failed"); });
  queues->start(kPeer, [&second_ran] { second_ran = true; });
  ASSERT_EQ(handed.jobs.size(), 1u);
  // This single call runs both jobs. The exception has to be caught inside the handed job, or it
  // would leave this call and end the test.
  handed.jobs[0]();
  EXPECT_TRUE(second_ran);
  EXPECT_EQ(queues->unfinished(), 0u);
}

TEST(CleanupQueues, AJobNoThreadCouldTakeGivesItsPlaceBack) {
  bool refuse = true;
  std::vector<std::function<void()>> taken;
  const auto queues = CleanupQueues::create({
      .run_detached =
          [&](std::function<void()> job) {
            if (refuse)
              throw std::system_error(
                  std::make_error_code(std::errc::resource_unavailable_try_again));
            taken.push_back(std::move(job));
          },
      .per_uid = 1,
  });
  // The refusal reaches the caller of start(). With one place per uid, a place not given back
  // would leave the next job waiting and taken empty.
  EXPECT_THROW(queues->start(kPeer, [] {}), std::system_error);
  EXPECT_EQ(queues->unfinished(), 0u);
  refuse = false;
  queues->start(kPeer, [] {});
  EXPECT_EQ(taken.size(), 1u) << "started at once, not queued behind the refused one";
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
