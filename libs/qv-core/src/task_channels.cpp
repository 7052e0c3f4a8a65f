/*
 * Passes values between coroutines in three ways: a broadcast with a bounded queue for each
 * subscriber, a watch that keeps only the newest value, and a one-shot that carries a single
 * value. A sender changes a mutex-guarded cell and rings; a receiver registers a doorbell, checks
 * the cell, waits only if nothing is there, and checks again. Destroying a sending handle closes
 * its cell, so waiting receivers finish instead of hanging. No mutex is held while a coroutine is
 * suspended.
 */
#include <qv_core/task_channels.hpp>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <mutex>
#include <vector>

namespace qv_core::task_manager::detail {
namespace {

// Wakes one waiting coroutine. A ring while nobody waits is kept (capacity
// one), so a wake between "checked, found nothing" and "start waiting" is
// never lost; extra rings collapse into that one. A doorbell belongs to the
// coroutine that waits on it and lives only as long as that wait: the
// channel is bound to the executor's context and must not outlive it.
class Doorbell {
 public:
  explicit Doorbell(const asio::any_io_executor& executor) : channel_(executor, 1) {}
  void ring() { channel_.try_send(asio::error_code{}, true); }
  asio::awaitable<void> wait() { co_await channel_.async_receive(asio::use_awaitable); }

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel_;
};

}  // namespace

// One subscriber's bounded backlog. Pushing never blocks the sender: a slow reader loses its
// oldest values, and missed_ counts them.
class BroadcastQueue {
 public:
  explicit BroadcastQueue(std::size_t capacity) : capacity_(capacity) {}
  void push(SharedValue value) {
    std::scoped_lock lock(mutex_);
    if (closed_)
      return;
    // With capacity 2, pushing A, B and C leaves B and C in the queue and missed_ at 1.
    if (values_.size() == capacity_) {
      values_.pop_front();
      ++missed_;
    }
    values_.push_back(std::move(value));
    ring();
  }
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    ring();
  }
  // The next value; nullopt with `finished` set once closed and drained.
  std::optional<SharedValue> pop(bool& finished) {
    std::scoped_lock lock(mutex_);
    // Worked out before a value is taken, so popping the last value of a closed queue still leaves
    // finished false; the next call sets it.
    finished = values_.empty() && closed_;
    if (values_.empty())
      return std::nullopt;
    auto value = std::move(values_.front());
    values_.pop_front();
    return value;
  }
  // The doorbell rung by later values, until the waiter lets it go.
  void set_waiter(std::weak_ptr<Doorbell> doorbell) {
    std::scoped_lock lock(mutex_);
    // There is a single slot, so only one coroutine at a time may wait on a queue; a second would
    // replace the first one's doorbell and leave it asleep.
    waiter_ = std::move(doorbell);
  }
  std::uint64_t missed() const {
    std::scoped_lock lock(mutex_);
    return missed_;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<SharedValue> values_;
  // A running total that is never reset; to learn of new losses, compare it with an earlier
  // reading.
  std::uint64_t missed_ = 0;
  bool closed_ = false;
  std::weak_ptr<Doorbell> waiter_;

  void ring() const {
    if (auto doorbell = waiter_.lock())
      doorbell->ring();
  }
};

// Fans each value out to the subscribed queues. It holds them weakly, so a subscriber leaves
// simply by letting its queue go.
class BroadcastHub {
 public:
  explicit BroadcastHub(std::size_t capacity) : capacity_(capacity) {}
  std::shared_ptr<BroadcastQueue> subscribe() {
    auto queue = std::make_shared<BroadcastQueue>(capacity_);
    std::scoped_lock lock(mutex_);
    // A queue made after close starts out closed, so its receiver ends at once instead of waiting
    // for a value that cannot come.
    if (closed_) {
      queue->close();
    } else {
      queues_.push_back(queue);
    }
    return queue;
  }
  std::size_t send(const SharedValue& value) {
    // The lock is held across all pushes, so concurrent sends reach every queue in the same order.
    std::scoped_lock lock(mutex_);
    std::erase_if(queues_, [](const auto& queue) { return queue.expired(); });
    for (const auto& weak : queues_) {
      // The last owner may let go between the sweep above and this lock, so the result still has
      // to be tested.
      if (auto queue = weak.lock())
        queue->push(value);
    }
    return queues_.size();
  }
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    for (const auto& weak : queues_) {
      if (auto queue = weak.lock())
        queue->close();
    }
    queues_.clear();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<BroadcastQueue>> queues_;
  bool closed_ = false;
};

// Holds the latest value and a version that grows by one with each write. Several readers can wait
// at once, each with its own doorbell, and each reader's handle remembers the version it last saw.
class WatchCell {
 public:
  explicit WatchCell(SharedValue initial) : value_(std::move(initial)) {}
  std::pair<SharedValue, std::uint64_t> read() const {
    // Value and version are copied under one lock, so the pair always belongs together.
    std::scoped_lock lock(mutex_);
    return {value_, version_};
  }
  void write(SharedValue value) {
    std::scoped_lock lock(mutex_);
    value_ = std::move(value);
    ++version_;
    ring_all();
  }
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    ring_all();
  }
  // Whether a version newer than `seen` exists, or the sender is gone.
  std::pair<bool, bool> status(std::uint64_t seen) const {
    std::scoped_lock lock(mutex_);
    return {version_ != seen, closed_};
  }
  std::shared_ptr<Doorbell> add_waiter(const asio::any_io_executor& executor) {
    auto doorbell = std::make_shared<Doorbell>(executor);
    std::scoped_lock lock(mutex_);
    // Each changed() call adds an entry, so without this sweep the list would grow with every
    // call.
    std::erase_if(waiters_, [](const auto& waiter) { return waiter.expired(); });
    waiters_.push_back(doorbell);
    return doorbell;
  }

 private:
  void ring_all() {
    for (const auto& weak : waiters_) {
      if (auto doorbell = weak.lock())
        doorbell->ring();
    }
  }

  mutable std::mutex mutex_;
  SharedValue value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  std::vector<std::weak_ptr<Doorbell>> waiters_;
};

// Carries at most one value. closed_ means nothing more will come, whether a value was put or the
// sender left; abandoned_ means nobody is left to take it.
class OneShotCell {
 public:
  bool put(std::shared_ptr<void> value) {
    std::scoped_lock lock(mutex_);
    // False tells the sender that the value was not stored, either because the receiver has gone
    // or because the cell was already closed.
    if (closed_ || abandoned_)
      return false;
    value_ = std::move(value);
    // Set under the same lock as the value, so a receiver that sees the cell finished also sees
    // what was sent.
    closed_ = true;
    ring();
    return true;
  }
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    ring();
  }
  // The receiver is gone: a later value is dropped at once.
  void abandon() {
    std::scoped_lock lock(mutex_);
    abandoned_ = true;
    value_.reset();
  }
  // The value once sent; `finished` is set once nothing more can come.
  std::shared_ptr<void> take(bool& finished) {
    std::scoped_lock lock(mutex_);
    finished = closed_;
    // Moving the pointer out empties the cell, so a second take gives null.
    return std::move(value_);
  }
  void set_waiter(std::weak_ptr<Doorbell> doorbell) {
    std::scoped_lock lock(mutex_);
    waiter_ = std::move(doorbell);
  }

 private:
  void ring() const {
    if (auto doorbell = waiter_.lock())
      doorbell->ring();
  }

  std::mutex mutex_;
  std::shared_ptr<void> value_;
  bool closed_ = false;
  bool abandoned_ = false;
  std::weak_ptr<Doorbell> waiter_;
};

BroadcastQueueHandle::BroadcastQueueHandle(std::shared_ptr<BroadcastQueue> queue)
    : queue_(std::move(queue)) {}

asio::awaitable<std::optional<SharedValue>> BroadcastQueueHandle::receive() {
  const auto doorbell = std::make_shared<Doorbell>(co_await asio::this_coro::executor);
  // Register before the first pop. If a push landed between an empty pop and a later registration,
  // it would ring nobody and this coroutine could sleep beside a waiting value.
  queue_->set_waiter(doorbell);
  while (true) {
    bool finished = false;
    if (auto value = queue_->pop(finished))
      co_return value;
    if (finished)
      co_return std::nullopt;
    co_await doorbell->wait();
  }
}

std::optional<SharedValue> BroadcastQueueHandle::try_receive() {
  // The flag is dropped, so nullopt here can mean either empty for now or closed for good.
  bool finished = false;
  return queue_->pop(finished);
}

std::uint64_t BroadcastQueueHandle::missed() const {
  return queue_->missed();
}

BroadcastHubHandle::BroadcastHubHandle(std::size_t capacity)
    : hub_(std::make_shared<BroadcastHub>(capacity)) {}

BroadcastHubHandle::~BroadcastHubHandle() {
  if (hub_)
    hub_->close();
}

BroadcastQueueHandle BroadcastHubHandle::subscribe() const {
  return BroadcastQueueHandle(hub_->subscribe());
}

std::size_t BroadcastHubHandle::send(SharedValue value) const {
  return hub_->send(value);
}

void BroadcastHubHandle::close() const {
  hub_->close();
}

WatchCellHandle::WatchCellHandle(std::shared_ptr<WatchCell> cell, std::uint64_t seen_version)
    : cell_(std::move(cell)), seen_version_(seen_version) {}

SharedValue WatchCellHandle::borrow() const {
  return cell_->read().first;
}

SharedValue WatchCellHandle::borrow_and_update() {
  auto [value, version] = cell_->read();
  // Marks this version as seen, so changed() reports only later writes; borrow() leaves the mark
  // alone.
  seen_version_ = version;
  return value;
}

asio::awaitable<bool> WatchCellHandle::changed() {
  const auto doorbell = cell_->add_waiter(co_await asio::this_coro::executor);
  while (true) {
    const auto [newer, closed] = cell_->status(seen_version_);
    // Tested before closed, so a value written just before the sender went away is still reported;
    // the following call then returns false.
    if (newer) {
      // Takes the current version, not the next one: if the handle had seen 3 and the cell is now
      // at 5, one true covers both writes.
      seen_version_ = cell_->read().second;
      co_return true;
    }
    if (closed)
      co_return false;
    co_await doorbell->wait();
  }
}

WatchSenderHandle::WatchSenderHandle(SharedValue initial)
    : cell_(std::make_shared<WatchCell>(std::move(initial))) {}

WatchSenderHandle::~WatchSenderHandle() {
  if (cell_)
    cell_->close();
}

WatchCellHandle WatchSenderHandle::subscribe() const {
  // Starts from the current version, so the value already present does not count as a change.
  return WatchCellHandle(cell_, cell_->read().second);
}

void WatchSenderHandle::send(SharedValue value) const {
  cell_->write(std::move(value));
}

OneShotSenderHandle::OneShotSenderHandle(std::shared_ptr<OneShotCell> cell)
    : cell_(std::move(cell)) {}

OneShotSenderHandle& OneShotSenderHandle::operator=(OneShotSenderHandle&& other) noexcept {
  if (this != &other) {
    // The cell being replaced loses its sender, so its receiver must be released. The move then
    // leaves the other handle empty, and its destructor closes nothing.
    if (cell_)
      cell_->close();
    cell_ = std::move(other.cell_);
  }
  return *this;
}

OneShotSenderHandle::~OneShotSenderHandle() {
  // After a successful send this changes nothing, as put() has already closed the cell. Without
  // one, it ends the receiver's wait with null.
  if (cell_)
    cell_->close();
}

bool OneShotSenderHandle::send(std::shared_ptr<void> value) {
  return cell_->put(std::move(value));
}

OneShotReceiverHandle::OneShotReceiverHandle(std::shared_ptr<OneShotCell> cell)
    : cell_(std::move(cell)) {}

OneShotReceiverHandle& OneShotReceiverHandle::operator=(OneShotReceiverHandle&& other) noexcept {
  if (this != &other) {
    if (cell_)
      cell_->abandon();
    cell_ = std::move(other.cell_);
  }
  return *this;
}

OneShotReceiverHandle::~OneShotReceiverHandle() {
  if (cell_)
    cell_->abandon();
}

asio::awaitable<std::shared_ptr<void>> OneShotReceiverHandle::receive() {
  const auto doorbell = std::make_shared<Doorbell>(co_await asio::this_coro::executor);
  cell_->set_waiter(doorbell);
  while (true) {
    bool finished = false;
    auto value = cell_->take(finished);
    // The flag decides, not the pointer: null is the proper answer when the sender left without
    // sending.
    if (finished)
      co_return value;
    co_await doorbell->wait();
  }
}

std::pair<OneShotSenderHandle, OneShotReceiverHandle> make_one_shot_handles() {
  auto cell = std::make_shared<OneShotCell>();
  return {OneShotSenderHandle(cell), OneShotReceiverHandle(cell)};
}

}  // namespace qv_core::task_manager::detail
