/*
 * Runs a function on a POSIX thread with a chosen stack size. spawn packs the name and body into a
 * heap-allocated Start and hands it to run_worker, which frees it on the new thread. The returned
 * WorkerThread owes the thread one join or detach; joinable_ tracks that debt, and moves pass it
 * on.
 */
#include "qv_platform/worker_thread.hpp"

#include <memory>
#include <utility>

#include "qv_platform/thread_name.hpp"

namespace qv_platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* run_worker(void* raw_start) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw_start));
  if (!start->name.empty())
    name_current_thread(start->name);
  try {
    start->body();
  } catch (...) {
    // The worker's own failure; whoever joins it learns nothing from it.
  }
  return nullptr;
}

// pthread attributes released on every path.
class Attributes {
 public:
  Attributes() { ::pthread_attr_init(&attributes_); }
  ~Attributes() { ::pthread_attr_destroy(&attributes_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
};

}  // namespace

std::expected<WorkerThread, std::error_code> WorkerThread::spawn(std::string name,
                                                                 std::size_t stack_bytes,
                                                                 std::function<void()> body) {
  Attributes attributes;
  if (const int error = ::pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0)
    return std::unexpected(std::error_code(error, std::generic_category()));
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body)});
  pthread_t thread{};
  // Until creation succeeds, start remains the owner, so a failure frees the block on return.
  if (const int error = ::pthread_create(&thread, attributes.get(), run_worker, start.get());
      error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  // The thread may already have deleted the block; release() only drops the pointer without
  // reading it.
  static_cast<void>(start.release());  // the thread owns it now
  return WorkerThread(thread);
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // The old thread must be let go before its handle is overwritten.
    detach();
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

WorkerThread::~WorkerThread() {
  detach();
}

void WorkerThread::join() {
  if (!joinable_)
    return;
  // Cleared so that the destructor does not detach a thread that has been joined.
  joinable_ = false;
  ::pthread_join(thread_, nullptr);
}

void WorkerThread::detach() noexcept {
  if (joinable_) {
    joinable_ = false;
    ::pthread_detach(thread_);
  }
}

}  // namespace qv_platform
