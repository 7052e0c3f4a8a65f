/*
 * Checks the three channels that pass values between threads and coroutines: broadcast, watch and
 * one-shot. Receivers are awaited through a helper that drives a private io_context on the calling
 * thread, so a value has to be sent beforehand or from another thread. The cases cover delivery,
 * what happens to values nobody can take, and how each channel reports that its other end is gone.
 */
#include <qv_core/task_channels.hpp>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <thread>

namespace qv_core::task_manager {
namespace {

// Runs one coroutine to its end: run() blocks until the operation has finished, and get() then
// hands over its result or rethrows its exception.
template <class T>
T run(asio::awaitable<T> operation) {
  asio::io_context context;
  auto future = asio::co_spawn(context, std::move(operation), asio::use_future);
  context.run();
  return future.get();
}

TEST(BroadcastChannel, EveryReceiverSeesEveryValueInOrder) {
  BroadcastSender<std::string> sender;
  auto first = sender.subscribe();
  auto second = sender.subscribe();
  // send() reports how many receivers the value went to, here both subscribers.
  EXPECT_EQ(sender.send(std::make_shared<const std::string>("a")), 2u);
  sender.send(std::make_shared<const std::string>("b"));
  // Closing comes before any reading, so the queued values must still be delivered before the end
  // is signalled.
  sender.close();

  // The receiver is a by-value parameter and therefore lives in the coroutine frame; the lambda
  // captures nothing that could go out of scope first.
  const auto drain = [](BroadcastReceiver<std::string> receiver) -> asio::awaitable<std::string> {
    std::string seen;
    while (auto value = co_await receiver.receive())
      seen += **value;
    co_return seen;
  };
  EXPECT_EQ(run(drain(std::move(first))), "ab");
  EXPECT_EQ(run(drain(std::move(second))), "ab");
}

TEST(BroadcastChannel, ValuesAreSharedNotCopied) {
  BroadcastSender<std::string> sender;
  auto first = sender.subscribe();
  auto second = sender.subscribe();
  const auto value = std::make_shared<const std::string>("event");
  sender.send(value);
  // Equal addresses prove that both receivers hold the same object.
  EXPECT_EQ(first.try_receive()->get(), value.get());
  EXPECT_EQ(second.try_receive()->get(), value.get());
}

TEST(BroadcastChannel, ReceiverSeesOnlyValuesSentAfterSubscribing) {
  BroadcastSender<int> sender;
  // Sent with nobody subscribed, so this value is not kept for the later receiver.
  sender.send(std::make_shared<const int>(1));
  auto late = sender.subscribe();
  EXPECT_FALSE(late.try_receive().has_value());
  sender.send(std::make_shared<const int>(2));
  EXPECT_EQ(**late.try_receive(), 2);
}

TEST(BroadcastChannel, WaitingReceiverWakesForAValueFromAnotherThread) {
  BroadcastSender<int> sender;
  auto receiver = sender.subscribe();
  std::thread producer([&] {
    // The pause makes it likely that the receiver is already waiting; the test also holds if the
    // value comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.send(std::make_shared<const int>(7));
  });
  const auto value = run(receiver.receive());
  // Joined before the ASSERT, which may return early: destroying a joinable thread would end the
  // program.
  producer.join();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(**value, 7);
}

TEST(BroadcastChannel, ReceiverFallingBehindLosesTheOldestAndCountsThem) {
  BroadcastSender<int> sender;
  auto receiver = sender.subscribe();
  // Sends 0 to capacity + 2, three more than fit. 0, 1 and 2 are lost, so 3 is the oldest left.
  for (std::size_t i = 0; i < broadcast_capacity + 3; ++i) {
    sender.send(std::make_shared<const int>(static_cast<int>(i)));
  }
  EXPECT_EQ(receiver.missed(), 3u);
  EXPECT_EQ(**receiver.try_receive(), 3);
}

TEST(BroadcastChannel, CapacityIsTheSendersChoice) {
  // With room for two, the values 0 to 4 leave only 3 and 4, and three are missed.
  BroadcastSender<int> sender(2);
  auto receiver = sender.subscribe();
  for (int i = 0; i < 5; ++i)
    sender.send(std::make_shared<const int>(i));
  EXPECT_EQ(receiver.missed(), 3u);
  EXPECT_EQ(**receiver.try_receive(), 3);
  EXPECT_EQ(**receiver.try_receive(), 4);
}

TEST(BroadcastChannel, DestroyedSenderEndsTheStream) {
  // The optional lets the receiver outlive the scope of its sender.
  std::optional<BroadcastReceiver<int>> receiver;
  {
    BroadcastSender<int> sender;
    receiver = sender.subscribe();
  }
  EXPECT_EQ(run(receiver->receive()), std::nullopt);
}

TEST(WatchChannel, ReadsCurrentValueAndWaitsForAChange) {
  WatchSender<int> sender(1);
  auto receiver = sender.subscribe();
  EXPECT_EQ(receiver.borrow(), 1);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.send(2);
  });
  EXPECT_TRUE(run(receiver.changed()));
  // After the join the write of 2 is certain to be complete.
  writer.join();
  EXPECT_EQ(receiver.borrow_and_update(), 2);
}

TEST(WatchChannel, ChangedIsFalseOnceTheSenderIsGone) {
  std::optional<WatchReceiver<int>> receiver;
  {
    WatchSender<int> sender(5);
    receiver = sender.subscribe();
  }
  EXPECT_FALSE(run(receiver->changed()));
  // The last value stays readable without a sender.
  EXPECT_EQ(receiver->borrow(), 5);
}

TEST(OneShotChannel, DeliversTheValueSentBeforeOrWhileTheReceiverWaits) {
  auto early = OneShot<std::string>::make();
  // Accepted although nobody waits yet; the value is held until receive().
  EXPECT_TRUE(std::move(early.sender).send("early"));
  EXPECT_EQ(run(early.receiver.receive()), "early");

  auto late = OneShot<std::string>::make();
  asio::io_context context;
  auto received = asio::co_spawn(context, late.receiver.receive(), asio::use_future);
  std::thread waiter([&] { context.run(); });
  // Races with the thread running the context, so the value may come before or after the receiver
  // starts waiting. Both orders must deliver it.
  EXPECT_TRUE(std::move(late.sender).send("late"));
  waiter.join();
  EXPECT_EQ(received.get(), "late");
}

TEST(OneShotChannel, DroppedSenderTellsTheReceiverNothingComes) {
  auto channel = OneShot<int>::make();
  { [[maybe_unused]] auto dropped = std::move(channel.sender); }
  EXPECT_EQ(run(channel.receiver.receive()), std::nullopt);
}

TEST(OneShotChannel, ValueForADroppedReceiverIsRefused) {
  auto channel = OneShot<std::shared_ptr<int>>::make();
  const auto value = std::make_shared<int>(1);
  { [[maybe_unused]] auto dropped = std::move(channel.receiver); }
  EXPECT_FALSE(std::move(channel.sender).send(value));
  // A count of 1 shows that the refused copy was released and not left in the channel.
  EXPECT_EQ(value.use_count(), 1);
}

}  // namespace
}  // namespace qv_core::task_manager
