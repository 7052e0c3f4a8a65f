#pragma once
// The writer thread of a file pipeline, and the guard a program holds for as
// long as it logs to a file. Dropping the guard lets the thread write what
// is still queued and stop, then reports how many records were dropped
// because the queue was full:
//
//   qv-logging: dropped 17 log records because the queue was full

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "qv_logging/record_queue.hpp"
#include "qv_logging/report.hpp"

namespace qv_logging {

class WriterThread {
 public:
  // Writes one record; reports its own failures.
  using RecordSink = std::function<void(std::string_view record)>;

  // How long the owner waits for the thread to finish once asked to stop.
  static constexpr std::chrono::seconds kFinishLimit{1};

  // Starts the thread `name`, which passes every record of `queue` to `sink`
  // until the queue is closed and empty. Throws std::system_error when the
  // thread cannot be started.
  WriterThread(std::shared_ptr<RecordQueue> queue, RecordSink sink, std::string_view name);
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  // Closes the queue and waits up to kFinishLimit for the queued records to
  // be written; a thread still writing after that (a stalled disk) is left
  // to finish on its own rather than hang the program's exit.
  ~WriterThread();

 private:
  std::shared_ptr<RecordQueue> queue_;
  std::future<void> finished_;
  std::thread thread_;
};

class LoggingGuard {
 public:
  LoggingGuard(std::unique_ptr<WriterThread> writer, std::shared_ptr<const RecordQueue> queue,
               Reporter reporter = report_stderr);
  LoggingGuard(LoggingGuard&&) noexcept = default;
  LoggingGuard& operator=(LoggingGuard&&) = delete;
  ~LoggingGuard();

 private:
  std::unique_ptr<WriterThread> writer_;
  std::shared_ptr<const RecordQueue> queue_;
  Reporter reporter_;
};

}  // namespace qv_logging
