// What the FUSE side of the FSKit stand-in keeps per mount: the items the
// kernel knows, who each request comes from, and the answers held until the
// kernel let go of what their requests changed elsewhere.

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "fskit/held_answers.hpp"
#include "qv_platform/fskit/known_items.hpp"
#include "qv_platform/fskit/proc_caller.hpp"
#include "qv_testkit/host_calls_twin.hpp"

namespace qv_platform::fskit {
namespace {

TEST(KnownItems, HoldAnItemUntilTheKernelForgetsItsLastLookup) {
  const auto root = std::make_shared<Item>();
  KnownItems known(root);
  const auto item = std::make_shared<Item>();

  EXPECT_EQ(known.find(KnownItems::kRootInode), root);
  EXPECT_EQ(known.find(40), nullptr);
  known.remember(40, item, {1, "a"});
  known.remember(40, item, {1, "a"});
  known.remember(40, item, {7, "b"});
  EXPECT_EQ(known.find(40), item);
  EXPECT_EQ(known.forget(40, 2), nullptr);
  EXPECT_EQ(known.find(40), item);
  EXPECT_EQ(known.forget(40, 1), item);  // the last lookup hands the item back
  EXPECT_EQ(known.find(40), nullptr);
  EXPECT_EQ(known.forget(40, 1), nullptr);  // a stray forget changes nothing

  known.remember(KnownItems::kRootInode, item, {1, ".."});
  EXPECT_EQ(known.forget(KnownItems::kRootInode, 1), nullptr);
  EXPECT_EQ(known.find(KnownItems::kRootInode), root);
}

// The names withdrawn when the volume changes behind the kernel's back: each
// name an item was given under once, and none of an item the kernel let go.
TEST(KnownItems, KeepTheNamesOfTheItemsTheKernelHolds) {
  using Name = KnownItems::KernelName;
  KnownItems known(std::make_shared<Item>());
  const auto file = std::make_shared<Item>();
  const auto gone = std::make_shared<Item>();
  known.remember(40, file, {1, "a"});
  known.remember(40, file, {1, "a"});
  known.remember(40, file, {7, "hard-link"});
  known.remember(41, gone, {7, "gone"});
  EXPECT_NE(known.forget(41, 1), nullptr);

  // A name the kernel keeps for no time needs no withdrawing.
  known.remember_unnamed(42, gone);

  EXPECT_THAT(known.inodes(), ::testing::UnorderedElementsAre(KnownItems::kRootInode, 40u, 42u));
  EXPECT_THAT(known.names(), ::testing::UnorderedElementsAre(Name{1, "a"}, Name{7, "hard-link"}));
  EXPECT_THAT(known.names_in(7), ::testing::ElementsAre(Name{7, "hard-link"}));
  EXPECT_THAT(known.names_in(9), ::testing::IsEmpty());
}

// The names the kernel keeps as absent: handed over once to be withdrawn,
// no longer absent once they name an item, and never more than the bound.
TEST(KnownItems, KeepAbsentNamesUntilTheyAreTakenOrNameAnItem) {
  using Name = KnownItems::KernelName;
  KnownItems known(std::make_shared<Item>());
  ASSERT_TRUE(known.remember_absent({1, "a"}));
  ASSERT_TRUE(known.remember_absent({1, "a"}));
  ASSERT_TRUE(known.remember_absent({1, "made"}));
  ASSERT_TRUE(known.remember_absent({7, "b"}));
  known.remember(40, std::make_shared<Item>(), {1, "made"});

  EXPECT_THAT(known.take_absent_in(7), ::testing::ElementsAre(Name{7, "b"}));
  EXPECT_THAT(known.take_absent_in(7), ::testing::IsEmpty());
  EXPECT_THAT(known.take_absent(), ::testing::ElementsAre(Name{1, "a"}));
  EXPECT_THAT(known.take_absent(), ::testing::IsEmpty());
  EXPECT_THAT(known.names(), ::testing::ElementsAre(Name{1, "made"}));

  for (std::size_t i = 0; i < KnownItems::kMostAbsentNames; ++i)
    ASSERT_TRUE(known.remember_absent({2, std::to_string(i)}));
  EXPECT_FALSE(known.remember_absent({2, "one more"}));
  EXPECT_EQ(known.take_absent_in(2).size(), KnownItems::kMostAbsentNames);
  EXPECT_TRUE(known.remember_absent({2, "one more"}));
}

// Each answer follows its own withdrawal, in the order they were held.
TEST(HeldAnswers, AnswerEachRequestOnceItsWithdrawalEnded) {
  std::vector<std::string> done;
  {
    HeldAnswers held;
    for (const std::string request : {"first", "second"}) {
      held.hold([&done, request] { done.push_back("withdrew for " + request); },
                [&done, request] { done.push_back("answered " + request); });
    }
  }
  EXPECT_THAT(done, ::testing::ElementsAre("withdrew for first", "answered first",
                                           "withdrew for second", "answered second"));
}

// A withdrawal the kernel holds up (a rename from one path into the other
// waits for the directory the held request holds) does not hold its answer
// for ever, nor the answers held after it; each answer goes once.
TEST(HeldAnswers, AnAnswerWhoseWithdrawalIsHeldUpGoesWhenItFallsDue) {
  std::latch let_go(1);
  std::promise<void> first_answered;
  std::promise<void> second_answered;
  std::atomic<int> answers = 0;
  {
    HeldAnswers held(std::chrono::milliseconds(1));
    // Lets the withdrawal end as the test does, before `held` waits for it.
    struct LetGo {
      std::latch& latch;
      ~LetGo() { latch.count_down(); }
    } const release{let_go};
    held.hold([&] { let_go.wait(); },
              [&] {
                ++answers;
                first_answered.set_value();
              });
    held.hold([] {},
              [&] {
                ++answers;
                second_answered.set_value();
              });
    ASSERT_EQ(first_answered.get_future().wait_for(std::chrono::minutes(1)),
              std::future_status::ready);
    ASSERT_EQ(second_answered.get_future().wait_for(std::chrono::minutes(1)),
              std::future_status::ready);
  }
  EXPECT_EQ(answers, 2);
}

TEST(ProcCaller, NamesTheProcessOfARequestingThreadAndItsStart) {
  const auto host = posix_host_calls();
  const auto started = process_start_ticks(*host, ::getpid());
  ASSERT_TRUE(started);

  // A thread whose name holds the characters that trip naive parsers.
  std::promise<std::optional<AuditToken>> token;
  std::thread([&] {
    ::prctl(PR_SET_NAME, "x) 1 2 (y");
    ProcCaller caller(host, ::gettid(), 1000, 1001);
    token.set_value(caller.audit_token());
  }).join();
  const auto seen = token.get_future().get();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (AuditToken{::getpid(), static_cast<std::uint32_t>(*started), 1000, 1001}));
}

// A thread is read from /proc once while it lives; one that has ended is
// read afresh, so a later thread reusing its number is never taken for it.
TEST(CallerInstances, ReadAThreadOnceWhileItLivesAndAfreshOnceItEnded) {
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  CallerInstances instances(twin);
  const auto first = instances.instance_of(::gettid());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pid, ::getpid());
  const std::size_t reads = twin->count(HostCall::Openat);
  const auto again = instances.instance_of(::gettid());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pid_version, first->pid_version);
  EXPECT_EQ(twin->count(HostCall::Openat), reads);

  ::pid_t ended = 0;
  qv_platform::HostResult<qv_base::UniqueFd> ended_handle = std::unexpected(HostError{});
  std::thread([&] {
    ended = ::gettid();
    EXPECT_TRUE(instances.instance_of(ended));
    ended_handle = twin->pidfd_open(ended, O_EXCL);  // PIDFD_THREAD
  }).join();
  if (!ended_handle)
    GTEST_SKIP() << "the kernel gives no descriptor of a thread: " << ended_handle.error();
  // A join returns before the kernel is done with the thread; its handle
  // turns readable once it is.
  ::pollfd gone{.fd = ended_handle->get(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&gone, 1, -1), 1);
  const std::size_t before_ended = twin->count(HostCall::Openat);
  // Gone, or still being torn down; never answered from what was kept.
  (void)instances.instance_of(ended);
  EXPECT_GT(twin->count(HostCall::Openat), before_ended);
}

// Every caller thread leaves a descriptor behind while it is kept: a volume
// asked by thousands of short-lived processes in turn (a control command
// each) must let the ended ones go, or it runs out of descriptors and can
// name no caller any more.
TEST(CallerInstances, EndedThreadsDoNotHoldDescriptorsForLong) {
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  CallerInstances instances(posix_host_calls());
  const auto before = open_descriptors();
  for (int caller = 0; caller < 2000; ++caller)
    std::thread([&] { EXPECT_TRUE(instances.instance_of(::gettid())); }).join();
  EXPECT_LT(open_descriptors() - before, 200);
}

TEST(ProcCaller, AnUnknownThreadHasNoToken) {
  EXPECT_FALSE(ProcCaller(posix_host_calls(), 0, 0, 0).audit_token());
  EXPECT_FALSE(ProcCaller(posix_host_calls(), 0x3FFFFFFF, 0, 0).audit_token());
}

}  // namespace
}  // namespace qv_platform::fskit
