#pragma once
// A named thread with a stack of a chosen size, for workers whose depth the
// default (8 MiB of address space per thread) would waste or not suffice.
//
//   auto worker = QV_TRY(WorkerThread::spawn("qv-background-hold-to-talk",
//                                            2 * 1024 * 1024, [=] { run(); }));
//   worker.join();
//
// A worker that is never joined runs on to its own end: dropping the handle
// detaches it. An exception escaping the body ends that worker only; nobody
// reads it.

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <system_error>

namespace qv_platform {

class WorkerThread {
 public:
  // Starts `body` on a new thread named `name` (empty: left unnamed) with
  // `stack_bytes` of stack; the error is pthread_create's.
  [[nodiscard]] static std::expected<WorkerThread, std::error_code> spawn(
      std::string name, std::size_t stack_bytes, std::function<void()> body);

  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();

  // Waits for the body to end. Once only.
  void join();
  [[nodiscard]] bool joinable() const noexcept { return joinable_; }

 private:
  explicit WorkerThread(pthread_t thread) : thread_(thread), joinable_(true) {}
  void detach() noexcept;

  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace qv_platform
