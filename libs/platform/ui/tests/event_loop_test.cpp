// The event loop: closures posted from other threads, quit, timers and
// animation frames on the loop's clock, descriptor watches, and the end of
// each batch.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/ui/change_watcher.hpp"
#include "qv_platform/ui/event_loop.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace {

using namespace qv_platform::ui;
using namespace std::chrono_literals;

// Order is promised per posting thread, so each thread has its own list and the interleaving
// between threads is not checked.
TEST(EventLoop, ClosuresPostedFromEightThreadsAllRunOnTheUiThreadInPostingOrder) {
  const auto loop = EventLoop::create().value();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  std::array<std::vector<int>, kThreads> received;
  int total = 0;
  bool all_on_ui_thread = true;

  std::vector<std::jthread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // t and i are copied because the closure runs after the loops have moved on. The other
        // captures are locals of the test, which outlive the run.
        loop->post([&, t, i] {
          all_on_ui_thread = all_on_ui_thread && loop->on_ui_thread();
          received[t].push_back(i);
          // Closures run one at a time on the UI thread, so total and the lists need no lock. The
          // last of the 8 * 500 = 4000 closures ends the run.
          if (++total == kThreads * kPerThread)
            loop->quit();
        });
      }
    });
  }
  loop->run();
  // Destroying the jthreads joins them, so no worker is left when the results are checked.
  workers.clear();

  EXPECT_EQ(total, kThreads * kPerThread);
  EXPECT_TRUE(all_on_ui_thread);
  for (const std::vector<int>& sequence : received)
    EXPECT_TRUE(std::ranges::is_sorted(sequence) && sequence.size() == kPerThread);
}

TEST(EventLoop, QuitFromAnotherThreadReturnsRun) {
  const auto loop = EventLoop::create().value();
  // The quit may come before run has started or while it waits; run has to return in both cases,
  // otherwise the test hangs.
  std::jthread quitter([&] { loop->quit(); });
  loop->run();
  SUCCEED();
}

TEST(EventLoop, APosterDeliversWhileTheLoopLivesAndDropsAfterwards) {
  auto loop = EventLoop::create().value();
  const LoopPoster poster = loop->poster();
  int ran = 0;
  EXPECT_TRUE(poster.post([&] { ++ran; }));
  loop->process_pending();
  EXPECT_EQ(ran, 1);

  loop.reset();
  // The shared count shows whether the closure still exists: it is 1 again only if the refused
  // closure was destroyed.
  auto owned = std::make_shared<int>(0);
  EXPECT_FALSE(poster.post([owned] {}));
  EXPECT_EQ(owned.use_count(), 1) << "the dropped closure is released at once";
  // A poster made without a loop behaves like one whose loop has gone.
  EXPECT_FALSE(LoopPoster().post([] {}));
}

TEST(EventLoop, APosterQuitsTheLoopWhileItLives) {
  auto loop = EventLoop::create().value();
  const LoopPoster poster = loop->poster();
  std::jthread quitter([&] { EXPECT_TRUE(poster.quit()); });
  loop->run();  // returns once the quit arrives
  quitter.join();
  loop.reset();
  EXPECT_FALSE(poster.quit());
  EXPECT_FALSE(LoopPoster().quit());
}

TEST(EventLoop, TimersFireOnTheLoopsClock) {
  qv_testkit::ManualClock clock;
  const auto loop = EventLoop::create(clock).value();
  int once = 0;
  int repeated = 0;
  const LoopRegistration single = loop->start_timer(TimerMode::single_shot, 100ms, [&] { ++once; });
  LoopRegistration every = loop->start_timer(TimerMode::repeated, 40ms, [&] { ++repeated; });

  // Advancing the clock runs nothing by itself; timers that are due are served by process_pending.
  const auto after = [&](std::chrono::milliseconds step) {
    clock.advance(step);
    loop->process_pending();
    return std::pair{once, repeated};
  };
  EXPECT_EQ(after(40ms), std::pair(0, 1));
  EXPECT_EQ(after(40ms), std::pair(0, 2));
  EXPECT_EQ(after(20ms), std::pair(1, 2));
  // At 600 ms the repeated timer has missed many of its 40 ms steps, but fires once. Its next turn
  // is counted from there, at 640 ms, so 639 ms is still too early.
  EXPECT_EQ(after(500ms), std::pair(1, 3)) << "a loop that fell behind fires once";
  EXPECT_EQ(after(39ms), std::pair(1, 3)) << "and keeps the rhythm from then";
  EXPECT_EQ(after(1ms), std::pair(1, 4));

  // Dropping the registration stops the timer. The single shot's registration is kept in a
  // variable for the same reason.
  every.reset();
  EXPECT_EQ(after(100ms), std::pair(1, 4));
}

TEST(EventLoop, AStartedSingleShotFiresOnceWithNothingKeepingIt) {
  qv_testkit::ManualClock clock;
  const auto loop = EventLoop::create(clock).value();
  std::vector<int> fired;
  loop->start_single_shot(80ms, [&] { fired.push_back(80); });
  loop->start_single_shot(100ms, [&] { fired.push_back(100); });

  clock.advance(79ms);
  loop->process_pending();
  EXPECT_TRUE(fired.empty());
  clock.advance(1ms);
  loop->process_pending();
  EXPECT_EQ(fired, std::vector<int>{80});
  // This passes the 100 ms mark by far. The second process_pending shows that neither closure
  // comes back.
  clock.advance(500ms);
  loop->process_pending();
  loop->process_pending();
  EXPECT_EQ(fired, (std::vector<int>{80, 100}));
}

TEST(EventLoop, AnimationsAreTickedOncePerFrameWhileTheyRun) {
  qv_testkit::ManualClock clock;
  const auto loop = EventLoop::create(clock).value();
  // The curve is a straight line, so the value equals the elapsed share: 50 of 100 ms gives 50.
  Animated<float> width(loop->animations(), CubicBezier{0, 0, 1, 1});
  width.duration.set(100ms);
  Property<float> shown;
  shown.set_binding([&] { return width.get(); });
  EXPECT_EQ(shown.get(), 0);

  width.target.set(100);
  // The new target marked the binding stale, so this read evaluates it at the very start of the
  // move, still at 0.
  EXPECT_EQ(shown.get(), 0) << "the move starts now";
  clock.advance(50ms);
  EXPECT_EQ(shown.get(), 0) << "a binding reads an animation again only after a tick";
  loop->process_pending();
  EXPECT_EQ(shown.get(), 50);

  clock.advance(5ms);
  loop->process_pending();
  EXPECT_EQ(shown.get(), 50) << "less than a frame since the last tick";
  // 115 ms have now passed since the move began, so this tick ends it at the target.
  clock.advance(60ms);
  loop->process_pending();
  EXPECT_EQ(shown.get(), 100);
  EXPECT_FALSE(loop->animations().has_running_animations());
}

TEST(EventLoop, AWatchedDescriptorIsServedWhileItIsReadable) {
  const auto loop = EventLoop::create().value();
  std::array<int, 2> ends{};
  ASSERT_EQ(::pipe(ends.data()), 0);
  const qv_base::UniqueFd reader(ends[0]);
  const qv_base::UniqueFd writer(ends[1]);
  int reads = 0;
  LoopRegistration watch = loop->watch_readable(reader.get(), [&] {
    char byte = 0;
    if (::read(reader.get(), &byte, 1) == 1)
      ++reads;
  });
  // Nothing has been written yet. The callback must not run here, since its read would block on
  // the empty pipe.
  loop->process_pending();
  EXPECT_EQ(reads, 0);
  // Two bytes arrive at once but each callback reads one. The second is still served although
  // nothing new is written, because the descriptor remains readable.
  ASSERT_EQ(::write(writer.get(), "xy", 2), 2);
  loop->process_pending();
  loop->process_pending();
  EXPECT_EQ(reads, 2);

  // After the reset the byte written next stays in the pipe unread.
  watch.reset();
  ASSERT_EQ(::write(writer.get(), "z", 1), 1);
  loop->process_pending();
  EXPECT_EQ(reads, 2);
}

TEST(EventLoop, ChangeWatchersAndBatchHooksRunAtTheEndOfEachBatch) {
  const auto loop = EventLoop::create().value();
  Property<int> value;
  std::vector<std::string> order;
  const ChangeWatcher<int> watcher(
      [&] { return value.get(); },
      [&](int seen) { order.push_back("watcher " + std::to_string(seen)); });
  const LoopRegistration hook = loop->on_batch_end([&] {
    order.push_back("hook");
    // get_untracked reads the value without making it a dependency. The set happens after the
    // watchers have run, so it needs another round of them.
    if (value.get_untracked() == 1)
      value.set(2);
  });
  loop->post([&] {
    order.push_back("closure");
    value.set(1);
  });
  loop->process_pending();
  // One process_pending covers the whole chain: the hook's change reaches the watcher in the same
  // call, while the hook itself runs only once.
  EXPECT_EQ(order, (std::vector<std::string>{"closure", "watcher 1", "hook", "watcher 2"}));
}

TEST(EventLoopDeathTest, CallsOffTheUiThreadStopTheProcessNamingTheCall) {
  // This style runs the test binary again for the child process instead of only forking, which is
  // the dependable way once threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto loop = EventLoop::create().value();
  // The temporary jthread is joined at the end of the statement, so the child cannot leave it
  // before the call off the UI thread has been made.
  EXPECT_DEATH(std::jthread([&] { loop->process_pending(); }),
               "EventLoop::process_pending called off the UI thread");
}

}  // namespace
