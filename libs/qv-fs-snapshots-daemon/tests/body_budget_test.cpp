/*
 * Checks how a budget of body bytes per user grants, queues and takes back shares, on one thread
 * and without timers. Each take runs as a coroutine on the fixture's io_context, which is polled
 * until nothing more is ready, so its state can be read as soon as the constructor, a give-back or
 * a cancel returns. Each coroutine works on its own copy of the budget while the tests question
 * the fixture's one, so the counts hold only if copies share one account.
 */
#include "qv_fs_snapshots_daemon/server/body_budget.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace qv_fs_snapshots_daemon::server {
namespace {

constexpr std::size_t kShareForBudgetTests = 100;
constexpr BodyBudget::PeerUid kSomeUser = 1000U;

// One body's take of the budget, started on `io` and run as far as it goes
// without waiting; `cancel` ends its wait as shutdown would.
class BudgetTake {
 public:
  BudgetTake(asio::io_context& io, const BodyBudget& budget, BodyBudget::PeerUid uid,
             std::size_t bytes)
      : io_(io) {
    asio::co_spawn(io, take(budget, uid, bytes, outcome_),
                   asio::bind_cancellation_slot(cancel_->slot(), asio::detached));
    run_what_is_ready();
  }

  // The outer optional says whether the take has ended and the inner one whether it got a share:
  // an empty outer means still waiting, an empty inner means cancelled.
  [[nodiscard]] bool granted() const { return outcome_->share && *outcome_->share; }
  [[nodiscard]] bool refused() const { return outcome_->share && !*outcome_->share; }
  [[nodiscard]] bool waiting() const { return !outcome_->share; }

  // The granted share itself, taken out of the take.
  BodyBudget::Share take_share() {
    // Call this only after granted(), since both optionals are dereferenced unchecked. Resetting
    // the outcome destroys the moved-from share, and from then on waiting() is true again.
    BodyBudget::Share share = std::move(**outcome_->share);
    outcome_->share.reset();
    return share;
  }

  void give_back() {
    // Destroying the share returns its bytes, but a waiter that this lets in resumes only when the
    // context is polled.
    outcome_->share.reset();
    run_what_is_ready();
  }
  void cancel() {
    cancel_->emit(asio::cancellation_type::terminal);
    run_what_is_ready();
  }

 private:
  // A poll that ran out of work leaves the context stopped, and a stopped
  // context runs nothing more until it is restarted.
  void run_what_is_ready() {
    io_.restart();
    io_.poll();
  }

  struct Outcome {
    // Set once the take ended: the share, or nothing when cancelled.
    std::optional<std::optional<BodyBudget::Share>> share;
  };

  // The budget comes by value and the outcome by shared pointer, so the coroutine frame owns both
  // across its wait and needs nothing from the BudgetTake.
  static asio::awaitable<void> take(BodyBudget budget, BodyBudget::PeerUid uid, std::size_t bytes,
                                    std::shared_ptr<Outcome> outcome) {
    auto share = co_await budget.take(uid, bytes);
    outcome->share.emplace(std::move(share));
  }

  asio::io_context& io_;
  std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
  std::shared_ptr<asio::cancellation_signal> cancel_ =
      std::make_shared<asio::cancellation_signal>();
};

class BodyBudgetTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  BodyBudget budget_{kShareForBudgetTests};
};

TEST_F(BodyBudgetTest, BodiesPastTheShareWaitInTheirOrderUntilEnoughIsGivenBack) {
  // 60 + 60 = 120 is over the share of 100, so the second waits; once the first is back, 60 + 10 =
  // 70 lets both in.
  BudgetTake first(io_, budget_, kSomeUser, 60);
  BudgetTake second(io_, budget_, kSomeUser, 60);
  // It would fit, but comes after one that waits.
  BudgetTake small(io_, budget_, kSomeUser, 10);
  ASSERT_TRUE(first.granted());
  EXPECT_TRUE(second.waiting());
  EXPECT_TRUE(small.waiting());
  EXPECT_EQ(budget_.waiting_for(kSomeUser), 2U);

  first.give_back();
  EXPECT_TRUE(second.granted());
  EXPECT_TRUE(small.granted());
  EXPECT_EQ(budget_.held_by(kSomeUser), 70U);

  second.give_back();
  small.give_back();
  EXPECT_EQ(budget_.held_by(kSomeUser), 0U);
}

TEST_F(BodyBudgetTest, ABodyLargerThanTheShareIsTakenWhenItsUserHoldsNothing) {
  BudgetTake whole(io_, budget_, kSomeUser, 10 * kShareForBudgetTests);
  // The 1000 bytes taken already exceed the share of 100, so even one byte more has to wait until
  // they are back.
  BudgetTake next(io_, budget_, kSomeUser, 1);
  EXPECT_TRUE(whole.granted());
  EXPECT_TRUE(next.waiting());
  whole.give_back();
  EXPECT_TRUE(next.granted());
}

TEST_F(BodyBudgetTest, OneUsersWaitHoldsBackNeitherRootNorAnotherUser) {
  BudgetTake full(io_, budget_, kSomeUser, kShareForBudgetTests);
  BudgetTake waits(io_, budget_, kSomeUser, 1);
  ASSERT_TRUE(waits.waiting());

  BudgetTake another(io_, budget_, 1001U, kShareForBudgetTests);
  BudgetTake unknown(io_, budget_, std::nullopt, kShareForBudgetTests);
  BudgetTake root(io_, budget_, 0U, 1000 * kShareForBudgetTests);
  BudgetTake root_again(io_, budget_, 0U, 1000 * kShareForBudgetTests);
  EXPECT_TRUE(another.granted());
  EXPECT_TRUE(unknown.granted());
  EXPECT_TRUE(root.granted());
  EXPECT_TRUE(root_again.granted());
  EXPECT_EQ(budget_.held_by(0U), 0U) << "root is never counted";
  EXPECT_TRUE(waits.waiting());
}

TEST_F(BodyBudgetTest, ACancelledWaitLeavesTheLineAndLetsInWhatItHeldUp) {
  BudgetTake held(io_, budget_, kSomeUser, 60);
  BudgetTake big(io_, budget_, kSomeUser, 60);
  BudgetTake small(io_, budget_, kSomeUser, 30);
  ASSERT_TRUE(small.waiting());

  // With the big one gone from the line, 60 + 30 = 90 fits.
  big.cancel();
  EXPECT_TRUE(big.refused());
  EXPECT_TRUE(small.granted());
  EXPECT_EQ(budget_.waiting_for(kSomeUser), 0U);
  EXPECT_EQ(budget_.held_by(kSomeUser), 90U);
}

TEST_F(BodyBudgetTest, AMovedShareGivesItsBytesBackOnce) {
  BudgetTake first(io_, budget_, kSomeUser, 60);
  BudgetTake second(io_, budget_, kSomeUser, 40);
  {
    // 60 + 40 = 100 stay held through the move. At the end of the block the moved share's 60 go
    // back once, leaving 40.
    const BodyBudget::Share moved = first.take_share();
    EXPECT_EQ(budget_.held_by(kSomeUser), 100U) << "the moved-from share gave nothing back";
  }
  EXPECT_EQ(budget_.held_by(kSomeUser), 40U);
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
