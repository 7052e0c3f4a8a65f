#pragma once
// The bounded queue between the threads that log and the file pipeline's
// writer thread. Logging never waits for the disk: a record that finds the
// queue full, or the writer gone, is dropped and counted.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace qv_logging {

class RecordQueue {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit RecordQueue(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // Queues `record`, or counts it as dropped when the queue is full or
  // closed. Takes the queue's lock only briefly.
  void offer(std::string record);
  // The next record, waiting for one; nothing once the queue is closed and
  // every queued record has been taken.
  [[nodiscard]] std::optional<std::string> take();
  // Refuses further records; those already queued can still be taken.
  void close();
  // Records dropped so far.
  [[nodiscard]] std::uint64_t dropped() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> records_;
  bool closed_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace qv_logging
