#include "qv_logging/logging_guard.hpp"

#include <string>

#include "qv_platform/thread_name.hpp"

namespace qv_logging {

WriterThread::WriterThread(std::shared_ptr<RecordQueue> queue, RecordSink sink,
                           std::string_view name)
    : queue_(std::move(queue)) {
  std::promise<void> finished;
  finished_ = finished.get_future();
  // The thread owns what it uses, so it can outlive this object when it has
  // to be left behind.
  thread_ = std::thread([queue = queue_, sink = std::move(sink), name = std::string(name),
                         finished = std::move(finished)]() mutable {
    qv_platform::name_current_thread(name);
    while (std::optional<std::string> record = queue->take())
      sink(*record);
    finished.set_value();
  });
}

WriterThread::~WriterThread() {
  queue_->close();
  if (finished_.wait_for(kFinishLimit) == std::future_status::ready) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

LoggingGuard::LoggingGuard(std::unique_ptr<WriterThread> writer,
                           std::shared_ptr<const RecordQueue> queue, Reporter reporter)
    : writer_(std::move(writer)), queue_(std::move(queue)), reporter_(std::move(reporter)) {}

LoggingGuard::~LoggingGuard() {
  if (writer_ == nullptr && queue_ == nullptr)
    return;  // moved from
  writer_.reset();
  if (queue_ != nullptr) {
    if (const std::uint64_t dropped = queue_->dropped(); dropped > 0) {
      reporter_("qv-logging: dropped " + std::to_string(dropped) +
                " log records because the queue was full");
    }
  }
}

}  // namespace qv_logging
