// A peer's connections held back while its closing share is full go on as
// its closes end, one at a time and in the order they came: one that fills
// the share again holds the rest back until another close ends.

#include "qv_fs_snapshots_daemon/server/closing_share.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../src/server/closing_shares.hpp"
#include "launch_support.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/nobody_without_tasks.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_testkit/unanswered_flush_mount.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using launch_testing::run_until;
using qv_testkit::UnansweredFlushMount;

// A mount at `mount_point` whose file's closes end only as the mount goes.
std::optional<UnansweredFlushMount> stuck_closes_at(const std::filesystem::path& mount_point) {
  std::filesystem::create_directory(mount_point);
  return UnansweredFlushMount::start(mount_point, 0);
}

// Hands one descriptor of `mount`'s file to `share`'s closing threads.
void close_one_stuck(const UnansweredFlushMount& mount, const ClosingShare& share) {
  std::vector<qv_base::UniqueFd> fds;
  fds.emplace_back(::open(mount.file().c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fds.front().valid()) << mount.file();
  qv_platform::close_without_waiting(fds, share.tally);
}

TEST(ClosingShareRoom, HeldBackConnectionsGoOnInTurnAsClosesEnd) {
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_FUSE();
  const qv_testkit::TempDir scratch("qv-closing-room");
  std::optional<UnansweredFlushMount> first = stuck_closes_at(scratch.path() / "first");
  std::optional<UnansweredFlushMount> second = stuck_closes_at(scratch.path() / "second");
  ASSERT_TRUE(first && second) << "cannot mount FUSE in " << scratch.path();
  asio::io_context io;  // outlives the share, whose room watches on it
  const ClosingShare share{.tally = std::make_shared<qv_platform::ClosingTally>(), .most = 1};
  close_one_stuck(*first, share);
  ASSERT_TRUE(share.full());

  const ShutdownToken token(io.get_executor());
  std::vector<int> went_on;
  for (int connection = 0; connection < 3; ++connection) {
    asio::co_spawn(
        io,
        [&, connection]() -> asio::awaitable<void> {
          if (!co_await wait_for_room(share, token, "session-" + std::to_string(connection)))
            co_return;
          went_on.push_back(connection);
          if (connection == 0)
            close_one_stuck(*second, share);  // full again
        },
        asio::detached);
  }
  io.poll();
  EXPECT_TRUE(went_on.empty());
  EXPECT_EQ(share.room->waiting(), 3U);

  first.reset();
  ASSERT_TRUE(run_until(io, [&] { return !went_on.empty(); }))
      << "no held-back connection went on once a close ended";
  EXPECT_EQ(went_on, std::vector<int>{0});
  EXPECT_EQ(share.room->waiting(), 2U) << "connections went on past a full share";

  second.reset();
  ASSERT_TRUE(run_until(io, [&] { return went_on.size() == 3; }));
  EXPECT_EQ(went_on, (std::vector<int>{0, 1, 2}));
  io.restart();
  EXPECT_EQ(io.poll(), 0U) << "something still runs on the loop with nobody held back";
}

// Shutdown ends every wait, a turn given or not, and lets none go on.
TEST(ClosingShareRoom, ShutdownEndsEveryWait) {
  QV_SKIP_UNLESS_ROOT();
  QV_SKIP_UNLESS_FUSE();
  const qv_testkit::TempDir scratch("qv-closing-room");
  std::optional<UnansweredFlushMount> mount = stuck_closes_at(scratch.path() / "mnt");
  ASSERT_TRUE(mount) << "cannot mount FUSE in " << scratch.path();
  asio::io_context io;
  const ClosingShare share{.tally = std::make_shared<qv_platform::ClosingTally>(), .most = 1};
  close_one_stuck(*mount, share);

  ShutdownToken token(io.get_executor());
  std::vector<bool> outcomes;
  for (int connection = 0; connection < 2; ++connection) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          outcomes.push_back(co_await wait_for_room(share, token, "session"));
        },
        asio::detached);
  }
  io.poll();
  token.cancel();
  ASSERT_TRUE(run_until(io, [&] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
  EXPECT_EQ(share.room->waiting(), 0U);
}

// A descriptor no closing thread could take (its user out of tasks) is
// closed once the daemon retries, though its user never closes anything
// again, and also when its connection, and with it its tally, is gone.
// Run as nobody, whose task limit binds.
TEST(ClosingShares, RetryClosesWhatNoThreadCouldTake) {
  QV_SKIP_UNLESS_ROOT();
  const qv_testkit::TempDir scratch("qv-closing-retry");
  std::vector<qv_base::UniqueFd> files;
  for (int index = 0; index < 2; ++index)
    files.emplace_back(::open(scratch.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const int kept = files[0].get();
  const int dropped = files[1].get();
  // The child's copy of the unclaimed party must not list a free thread
  // that only this process has.
  ASSERT_TRUE(qv_testkit::eventually(
      [] { return qv_platform::ClosingTally::unclaimed()->threads() == 0; }));
  qv_testkit::ForkedCall party([&] {
    const auto open_now = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    const auto tasks = qv_testkit::become_nobody_without_tasks();
    if (!tasks)
      return tasks.error();
    ClosingShares shares;
    const ClosingShare share = shares.share_of(65534);
    qv_platform::close_without_waiting(std::span(files).first(1), share.tally);
    std::optional<ClosingShare> gone = shares.share_of(4242);
    qv_platform::close_without_waiting(std::span(files).subspan(1), gone->tally);
    gone.reset();
    std::string report = std::string(open_now(kept) && open_now(dropped) ? "open" : "closed") +
                         ", waiting " + std::to_string(shares.retry_held_back());
    if (::setrlimit(RLIMIT_NPROC, &*tasks) != 0)
      return report + ", could not give tasks back";
    report += ", then " + std::to_string(shares.retry_held_back());
    const bool closed =
        qv_testkit::eventually([&] { return !open_now(kept) && !open_now(dropped); });
    return report + (closed ? ", closed" : ", still open");
  });
  EXPECT_TRUE(qv_testkit::eventually([&] { return party.finished(); }));
  EXPECT_EQ(party.result(), "open, waiting 2, then 0, closed");
}

// A daemon's wait, as the accept loop's timer waits.
asio::awaitable<void> closing_timer_pause(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// In a daemon that is otherwise idle (no connection, no client task ends),
// time passing alone closes what no thread could take, and the retries end
// once nothing waits. Run as nobody, whose task limit binds.
TEST(ClosingShares, TheRetryTimerClosesWhatWasHeldBackWhenNothingElseHappens) {
  QV_SKIP_UNLESS_ROOT();
  const qv_testkit::TempDir scratch("qv-closing-timer");
  std::vector<qv_base::UniqueFd> files;
  files.emplace_back(::open(scratch.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const int kept = files[0].get();
  ASSERT_TRUE(qv_testkit::eventually(
      [] { return qv_platform::ClosingTally::unclaimed()->threads() == 0; }));
  qv_testkit::ForkedCall party([&] {
    const auto open_now = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    const auto tasks = qv_testkit::become_nobody_without_tasks();
    if (!tasks)
      return tasks.error();
    asio::io_context io;
    ClosingShares shares;
    const ClosingShare share = shares.share_of(65534);
    qv_platform::close_without_waiting(std::span(files), share.tally);
    std::string report = open_now(kept) ? "open" : "closed";
    const ShutdownToken token(io.get_executor());
    asio::co_spawn(io,
                   shares.retry_held_back_until_none(closing_timer_pause,
                                                     std::chrono::milliseconds(10), token),
                   asio::detached);
    io.poll();
    if (::setrlimit(RLIMIT_NPROC, &*tasks) != 0)
      return report + ", could not give tasks back";
    // Returns once the retries ended, nothing being held back any more.
    io.run();
    const bool closed = qv_testkit::eventually([&] { return !open_now(kept); });
    return report + (closed ? ", closed" : ", still open");
  });
  EXPECT_TRUE(qv_testkit::eventually([&] { return party.finished(); }));
  EXPECT_EQ(party.result(), "open, closed");
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
