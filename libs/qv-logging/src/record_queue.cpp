#include "qv_logging/record_queue.hpp"

namespace qv_logging {

void RecordQueue::offer(std::string record) {
  {
    const std::lock_guard held(mutex_);
    if (closed_ || records_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    records_.push_back(std::move(record));
  }
  ready_.notify_one();
}

std::optional<std::string> RecordQueue::take() {
  std::unique_lock held(mutex_);
  ready_.wait(held, [&] { return closed_ || !records_.empty(); });
  if (records_.empty())
    return std::nullopt;
  std::string record = std::move(records_.front());
  records_.pop_front();
  return record;
}

void RecordQueue::close() {
  {
    const std::lock_guard held(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::uint64_t RecordQueue::dropped() const {
  const std::lock_guard held(mutex_);
  return dropped_;
}

}  // namespace qv_logging
