#pragma once
// The channel ends that `TaskManager` hands out for a task's events and state.
//
// BroadcastSender / BroadcastReceiver: every receiver sees every value sent
// after it subscribed, in order. Values are shared read-only between the
// receivers. A receiver that falls more than `broadcast_capacity` values
// behind loses the oldest ones and can read how many it missed (the sender's
// capacity, `broadcast_capacity` unless given).
//
// WatchSender / WatchReceiver: one current value; a receiver reads it at any
// time and can wait until it changes.
//
// OneShotSender / OneShotReceiver: at most one value from one sender to one
// receiver, such as the reply to one request. A sender dropped without
// sending tells the receiver that nothing will come.
//
// Both ends are safe to use from several threads; waiting is an asio
// awaitable that resumes on the awaiting coroutine's executor.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace qv_core::task_manager {

inline constexpr std::size_t broadcast_capacity = 4096;

namespace detail {

// Type-erased state behind the templates below, so that the channel
// machinery is compiled once.
class BroadcastHub;
class BroadcastQueue;
class WatchCell;
class OneShotCell;

using SharedValue = std::shared_ptr<const void>;

class BroadcastQueueHandle {
 public:
  explicit BroadcastQueueHandle(std::shared_ptr<BroadcastQueue> queue);
  asio::awaitable<std::optional<SharedValue>> receive();
  std::optional<SharedValue> try_receive();
  std::uint64_t missed() const;

 private:
  std::shared_ptr<BroadcastQueue> queue_;
};

class BroadcastHubHandle {
 public:
  explicit BroadcastHubHandle(std::size_t capacity);
  BroadcastHubHandle(BroadcastHubHandle&&) noexcept = default;
  BroadcastHubHandle& operator=(BroadcastHubHandle&&) noexcept = default;
  ~BroadcastHubHandle();
  BroadcastQueueHandle subscribe() const;
  std::size_t send(SharedValue value) const;
  void close() const;

 private:
  std::shared_ptr<BroadcastHub> hub_;
};

class WatchCellHandle {
 public:
  explicit WatchCellHandle(std::shared_ptr<WatchCell> cell, std::uint64_t seen_version);
  SharedValue borrow_and_update();
  SharedValue borrow() const;
  asio::awaitable<bool> changed();

 private:
  std::shared_ptr<WatchCell> cell_;
  std::uint64_t seen_version_;
};

class WatchSenderHandle {
 public:
  explicit WatchSenderHandle(SharedValue initial);
  WatchSenderHandle(WatchSenderHandle&&) noexcept = default;
  WatchSenderHandle& operator=(WatchSenderHandle&&) noexcept = default;
  ~WatchSenderHandle();
  WatchCellHandle subscribe() const;
  void send(SharedValue value) const;

 private:
  std::shared_ptr<WatchCell> cell_;
};

class OneShotSenderHandle {
 public:
  explicit OneShotSenderHandle(std::shared_ptr<OneShotCell> cell);
  OneShotSenderHandle(OneShotSenderHandle&&) noexcept = default;
  OneShotSenderHandle& operator=(OneShotSenderHandle&&) noexcept;
  ~OneShotSenderHandle();
  bool send(std::shared_ptr<void> value);

 private:
  std::shared_ptr<OneShotCell> cell_;
};

class OneShotReceiverHandle {
 public:
  explicit OneShotReceiverHandle(std::shared_ptr<OneShotCell> cell);
  OneShotReceiverHandle(OneShotReceiverHandle&&) noexcept = default;
  OneShotReceiverHandle& operator=(OneShotReceiverHandle&&) noexcept;
  ~OneShotReceiverHandle();
  asio::awaitable<std::shared_ptr<void>> receive();

 private:
  std::shared_ptr<OneShotCell> cell_;
};

std::pair<OneShotSenderHandle, OneShotReceiverHandle> make_one_shot_handles();

}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  // The next value, or nullopt once the sender is gone and every value sent
  // before that has been read. One coroutine at a time waits on a receiver.
  asio::awaitable<std::optional<std::shared_ptr<const T>>> receive() {
    auto value = co_await queue_.receive();
    if (!value)
      co_return std::nullopt;
    co_return std::static_pointer_cast<const T>(std::move(*value));
  }
  // The next value if one is waiting.
  std::optional<std::shared_ptr<const T>> try_receive() {
    auto value = queue_.try_receive();
    if (!value)
      return std::nullopt;
    return std::static_pointer_cast<const T>(std::move(*value));
  }
  // How many values this receiver lost by falling too far behind.
  std::uint64_t missed() const { return queue_.missed(); }

 private:
  template <class>
  friend class BroadcastSender;
  explicit BroadcastReceiver(detail::BroadcastQueueHandle queue) : queue_(std::move(queue)) {}
  detail::BroadcastQueueHandle queue_;
};

template <class T>
class BroadcastSender {
 public:
  // A receiver more than `capacity` values behind loses the oldest ones.
  explicit BroadcastSender(std::size_t capacity = broadcast_capacity) : hub_(capacity) {}
  // A receiver that sees every value sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(hub_.subscribe()); }
  // Hands the value to every live receiver; returns how many there were.
  std::size_t send(std::shared_ptr<const T> value) const { return hub_.send(std::move(value)); }
  // Ends the stream for every receiver; also happens when the sender is destroyed.
  void close() const { hub_.close(); }

 private:
  detail::BroadcastHubHandle hub_;
};

template <class T>
class WatchReceiver {
 public:
  // The current value, without marking it seen.
  T borrow() const { return *std::static_pointer_cast<const T>(cell_.borrow()); }
  // The current value, marking it seen for `changed`.
  T borrow_and_update() { return *std::static_pointer_cast<const T>(cell_.borrow_and_update()); }
  // Waits until a value newer than the last one seen is sent: true. False
  // when the sender is gone first.
  asio::awaitable<bool> changed() { return cell_.changed(); }

 private:
  template <class>
  friend class WatchSender;
  explicit WatchReceiver(detail::WatchCellHandle cell) : cell_(std::move(cell)) {}
  detail::WatchCellHandle cell_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : cell_(std::make_shared<const T>(std::move(initial))) {}
  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(cell_.subscribe()); }
  void send(T value) const { cell_.send(std::make_shared<const T>(std::move(value))); }

 private:
  detail::WatchSenderHandle cell_;
};

template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender {
 public:
  // Hands the value over; false, dropping the value, when the receiver is
  // gone. A sender sends once.
  bool send(T value) && { return handle_.send(std::make_shared<T>(std::move(value))); }

 private:
  template <class U>
  friend struct OneShot;
  explicit OneShotSender(detail::OneShotSenderHandle handle) : handle_(std::move(handle)) {}
  detail::OneShotSenderHandle handle_;
};

template <class T>
class OneShotReceiver {
 public:
  // The value, or nullopt once the sender is gone without sending. One
  // coroutine receives, once.
  asio::awaitable<std::optional<T>> receive() {
    auto value = co_await handle_.receive();
    if (!value)
      co_return std::nullopt;
    co_return std::move(*std::static_pointer_cast<T>(std::move(value)));
  }

 private:
  template <class U>
  friend struct OneShot;
  explicit OneShotReceiver(detail::OneShotReceiverHandle handle) : handle_(std::move(handle)) {}
  detail::OneShotReceiverHandle handle_;
};

// Both ends of a new one-shot channel.
template <class T>
struct OneShot {
  OneShotSender<T> sender;
  OneShotReceiver<T> receiver;

  static OneShot make() {
    auto [sender, receiver] = detail::make_one_shot_handles();
    return {OneShotSender<T>(std::move(sender)), OneShotReceiver<T>(std::move(receiver))};
  }
};

}  // namespace qv_core::task_manager
