/*
 * Exercises the lock that puts ZFS operations in a single queue, first by itself and then through
 * the daemon's request dispatch. The lock tests spawn coroutines on one io_context and poll it by
 * hand; a holder parks on a timer until its signal is emitted, and the noted names show who got in
 * and when. The dispatch tests send whole requests to a DaemonState over the fake pool, then
 * compare the replies and, for two requests in flight together, the order of the recorded zfs
 * commands.
 */
#include "qv_fs_snapshots_daemon/server/zfs_operation_lock.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "zfs_request_fixture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::testing;
using server::ZfsOperationLock;

class ZfsOperationLockTest : public ::testing::Test {
 protected:
  // A task that takes the lock, notes `name`, and keeps the lock until
  // `abort` cancels it.
  void spawn_holder(std::string name, asio::cancellation_signal& abort) {
    // The slot travels with the completion token, so a signal reaches whatever the coroutine is
    // waiting on at that moment: the lock's queue or the timer.
    asio::co_spawn(
        io_,
        [this, name]() -> asio::awaitable<void> {
          // The guard lives in the coroutine frame, so the lock is given up when the body ends or
          // when a cancelled wait unwinds it.
          const auto hold = co_await lock_.acquire();
          order_.push_back(name);
          // This expiry never comes, so cancellation alone ends the wait. It surfaces as an
          // exception, which the detached token drops.
          asio::steady_timer never(io_, asio::steady_timer::time_point::max());
          co_await never.async_wait(asio::use_awaitable);
        },
        asio::bind_cancellation_slot(abort.slot(), asio::detached));
  }
  // A task that takes the lock, notes `name` and lets it go.
  void spawn_passer(std::string name) {
    asio::co_spawn(
        io_,
        [this, name]() -> asio::awaitable<void> {
          const auto hold = co_await lock_.acquire();
          order_.push_back(name);
        },
        asio::detached);
  }

  asio::io_context io_;
  ZfsOperationLock lock_;
  std::vector<std::string> order_;
};

TEST_F(ZfsOperationLockTest, WaitersTakeTurnsInTheOrderTheyAsked) {
  asio::cancellation_signal abort_first;
  spawn_holder("first", abort_first);
  for (const char* name : {"second", "third", "fourth"})
    spawn_passer(name);
  // poll() runs what is ready and returns, whereas run() would block on the holder's timer.
  io_.poll();
  EXPECT_EQ(order_, std::vector<std::string>{"first"});
  // Terminal is the cancellation type that a co_spawn coroutine reacts to by default.
  abort_first.emit(asio::cancellation_type::terminal);
  io_.poll();
  EXPECT_EQ(order_, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST_F(ZfsOperationLockTest, AnAbortedHolderOrWaiterLetsTheNextOneIn) {
  asio::cancellation_signal abort_holder;
  asio::cancellation_signal abort_waiter;
  spawn_holder("holder", abort_holder);
  // Spawned as a holder only because that helper takes a signal. It is cancelled inside acquire(),
  // so its name must never be noted.
  spawn_holder("aborted waiter", abort_waiter);
  spawn_passer("next");
  io_.poll();
  // Dropping a waiter from the middle of the queue must not let "next" in while the holder still
  // has the lock.
  abort_waiter.emit(asio::cancellation_type::terminal);
  io_.poll();
  EXPECT_EQ(order_, std::vector<std::string>{"holder"});
  // The release now has to pass over the aborted waiter; a stale place in the queue would swallow
  // the turn meant for "next".
  abort_holder.emit(asio::cancellation_type::terminal);
  io_.poll();
  EXPECT_EQ(order_, (std::vector<std::string>{"holder", "next"}));
}

class ZfsDispatch : public ZfsRequestTest {
 protected:
  void SetUp() override {
    ZfsRequestTest::SetUp();
    zfs_.add_dataset("pool/ws");
    zfs_.add_snapshot("pool/ws@base");
    stamp("pool/ws@base");
    zfs_.set_property("pool/ws@base", "qv:lease-id", "lease-0");
    zfs_.add_dataset("pool/ws/c1", {.mounted = false, .origin = "pool/ws@base"});
    stamp("pool/ws/c1");
    flush_host_->fail_next(qv_platform::HostCall::Sync, EIO);
  }

  // The reply is written through a reference, so it has to outlive the run of io_. The request is
  // moved into the coroutine and needs no such care.
  void send(types::Request request, types::Response& reply) {
    // Nothing runs until io_ does, so several sends in a row are all pending at once.
    asio::co_spawn(
        io_,
        [this, request = std::move(request), &reply]() mutable -> asio::awaitable<void> {
          reply = co_await state_->process_request_owned(std::move(request), "corr-test", {},
                                                         std::nullopt, nullptr);
        },
        asio::detached);
  }

  // The index of the first call with exactly `args`.
  std::size_t first_call(const std::vector<std::string>& args) const {
    const auto calls = zfs_.calls();
    // When nothing matches, this is the number of calls, which is larger than any valid index. A
    // destroy that never ran therefore fails the less-than check below.
    return static_cast<std::size_t>(std::ranges::find(calls, args) - calls.begin());
  }

  // The flush pointer shares ownership of nothing: it is built on an empty owner and merely points
  // at the inherited flush_, which is destroyed after this member. This initialiser runs before
  // SetUp fills the pool.
  std::shared_ptr<server::DaemonState> state_ = server::DaemonState::new_with_options({
      .allowlists = {.zfs_datasets = {"pool/ws"}},
      .zfs_mount_root = mount_root_,
      .file_system_flush =
          std::shared_ptr<qv_platform::FileSystemFlush>(std::shared_ptr<void>(), &flush_),
      .clock = &clock_,
  });
};

TEST_F(ZfsDispatch, ADeleteAndACloneOfOneNameSentTogetherRunOneAfterTheOther) {
  // The placeholder makes a request that never finished show up as a wrong reply.
  types::Response deleted = types::error_reply("not answered");
  types::Response cloned = types::error_reply("not answered");
  send(
      types::request::DeleteZfsOwned{
          {text("pool/ws/c1"), {.owner = text("alice"), .lifecycle = text("ephemeral-workspace")}}},
      deleted);
  send(types::request::CloneZfsOwned{{text("pool/ws@base"), text("pool/ws/c1"), owned_identity()}},
       cloned);
  io_.run();
  EXPECT_EQ(deleted, types::success_reply());
  EXPECT_EQ(cloned, mounted_at(protected_mountpoint("pool/ws/c1").string()));
  // Everything the clone asked came after the delete's last command.
  const std::size_t destroyed = first_call({"destroy", "pool/ws/c1"});
  const std::size_t clone_began = first_call({"list", "-t", "snapshot", "pool/ws@base"});
  EXPECT_LT(destroyed, clone_began);
  EXPECT_EQ(zfs_.count("clone"), 1U);
}

TEST_F(ZfsDispatch, EveryLockedRequestReachesItsHandler) {
  const types::ZfsExactResourcePolicy exact{.owner = text("alice"),
                                            .branch = text("feature.x"),
                                            .lease_id = text("lease-1"),
                                            .lifecycle = text("ephemeral-workspace")};
  struct Row {
    types::Request request;
    std::string error;  // empty: success
  };
  // The rows share one pool, so their order matters. The clone has to exist for the first row's
  // refusal, and the last row's "does not exist" depends on the exact delete just before it. Each
  // expected answer is one that the row's own handler words or completes.
  const Row rows[] = {
      {types::request::ConfirmZfsAbsentExact{{text("pool/ws/c1"), exact}},
       "ZFS target pool/ws/c1 remains present after exact cleanup"},
      {types::request::RenewZfsLease{
           {.targets = {text("pool/ws/c1")}, .identity = owned_identity(kLeaseExpiry + 1)}},
       ""},
      {types::request::SnapshotZfsOwned{{text("pool/ws"), text("pool/ws@s1"), owned_identity()}},
       ""},
      {types::request::CreateZfsOwned{{text("pool/ws/gone/x"), owned_identity()}},
       "Failed to create ZFS dataset pool/ws/gone/x: cannot create 'pool/ws/gone/x': parent does "
       "not exist"},
      {types::request::UnmountZfsExact{{text("pool/ws/c1"), exact}}, ""},
      {types::request::DeleteZfsExact{{text("pool/ws/c1"), exact}}, ""},
      {types::request::UnmountZfsOwned{
           {text("pool/ws/c1"),
            {.owner = text("alice"), .lifecycle = text("ephemeral-workspace")}}},
       "failed to read QV identity for ZFS target pool/ws/c1: cannot open 'pool/ws/c1': dataset "
       "does not exist"},
  };
  for (const Row& row : rows) {
    const types::Response reply =
        run(state_->process_request_owned(row.request, "corr-test", {}, std::nullopt, nullptr));
    EXPECT_EQ(reply, row.error.empty() ? types::success_reply() : types::error_reply(row.error))
        << qv_ssz::alternative_name(row.request);
  }
}

}  // namespace
