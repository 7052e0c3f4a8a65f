/*
 * Checks the channel's contract: values arrive in order, receiving ends when no sender is left,
 * sending fails once the receiver is gone, and waits can end without a value.
 */
#include "qv_base/channel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace {

TEST(Channel, DeliversInOrderAndClosesWithTheLastSender) {
  auto [sender, receiver] = qv_base::channel<int>();
  {
    const qv_base::Sender<int> copy = sender;
    EXPECT_TRUE(copy.send(1));
    EXPECT_TRUE(sender.send(2));
    // Moving the original into this scope means that no sender survives the closing brace, while
    // the three queued values must still be delivered.
    const auto moved = std::move(sender);
    EXPECT_TRUE(moved.send(3));
  }
  EXPECT_EQ(receiver.receive(), 1);
  EXPECT_EQ(receiver.receive(), 2);
  EXPECT_EQ(receiver.receive(), 3);
  EXPECT_EQ(receiver.receive(), std::nullopt) << "closed once every sender is gone";
}

TEST(Channel, ManyThreadsSendOneReceives) {
  auto [sender, receiver] = qv_base::channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([sender, t] {
      for (int i = 0; i < 500; ++i)
        sender.send(t * 1000 + i);
    });
  }
  { const auto done = std::move(sender); }
  // The main thread's sender is already gone, so the loop below ends once the threads' own copies
  // are destroyed.
  int received = 0;
  std::vector<int> last(4, -1);
  while (const auto value = receiver.receive()) {
    ++received;
    // Values encode thread and position: 3007 is number 7 from thread 3.
    EXPECT_GT(*value % 1000, last[*value / 1000]) << "one sender's values keep their order";
    last[*value / 1000] = *value % 1000;
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(received, 2000);
}

TEST(Channel, ASendAfterTheReceiverIsGoneIsDropped) {
  auto [sender, receiver] = qv_base::channel<std::string>();
  { const auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send("late"));
}

TEST(Channel, AWaitWithADeadlineEndsEmpty) {
  auto [sender, receiver] = qv_base::channel<int>();
  // The deadline has passed by the time it is checked, so the empty channel returns without a real
  // wait.
  EXPECT_EQ(receiver.receive_until(std::chrono::steady_clock::now()), std::nullopt);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  sender.send(7);
  EXPECT_EQ(receiver.try_receive(), 7);
}

}  // namespace
