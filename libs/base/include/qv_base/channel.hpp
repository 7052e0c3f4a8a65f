#pragma once
// A queue between threads: any number of senders, one receiver, no bound.
// The channel closes when the last sender is gone; the receiver then takes
// what is left and learns that nothing more will come.
//
//   auto [events, inbox] = qv_base::channel<Event>();
//   std::jthread worker([events = std::move(events)] { events.send(Event{...}); });
//   while (auto event = inbox.receive()) handle(*event);  // ends when the worker is done
//
// Sending never blocks; a send after the receiver is gone is dropped and
// answers false.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv_base {

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues `value`; false, dropping it, when the receiver is gone.
  bool send(T value) const {
    {
      const std::scoped_lock lock(state_->mutex);
      if (!state_->receiver_alive)
        return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();

  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    attach();
  }
  void attach() {
    const std::scoped_lock lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_)
      return;
    bool closed = false;
    {
      const std::scoped_lock lock(state_->mutex);
      closed = --state_->senders == 0;
    }
    if (closed)
      state_->ready.notify_all();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_)
      return;
    const std::scoped_lock lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  // The next value, waiting as long as it takes; nothing once the channel
  // is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // The same, waiting at most until `deadline`; nothing also when it passes.
  std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline,
                             [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // A value already queued, without waiting.
  std::optional<T> try_receive() {
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  // g++ 12 at -O2 reports a false maybe-uninitialized for values moved out
  // of the queue when T keeps its payload in a union (std::expected<void, E>,
  // std::optional<E>), once the move is inlined into the receiving caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty())
      return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  std::shared_ptr<channel_detail::State<T>> state_;
};

// A new open channel: its first sender and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qv_base
