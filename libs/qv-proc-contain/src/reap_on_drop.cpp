#include "qv_proc_contain/reap_on_drop.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "qv_platform/thread_name.hpp"
#include "qv_trace/trace.hpp"
#include "scoped_c_object.hpp"

namespace qv_proc_contain::reap_on_drop {
namespace {

constexpr const char* kTarget = "qv_proc_contain::reap_on_drop";

// Reaper threads do little more than block in waitpid.
constexpr std::size_t kReaperStackBytes = 262144;

[[noreturn]] void child_already_released() {
  std::fputs("ReapOnDrop holds its child until dropped\n", stderr);
  std::abort();
}

using ThreadAttributes = ScopedCObject<pthread_attr_t, ::pthread_attr_init, ::pthread_attr_destroy>;

// Body of a "qv-reap-<pid>" thread; owns the child from here on.
void* reap_in_background(void* raw_child) {
  const std::unique_ptr<Child> child(static_cast<Child*>(raw_child));
  qv_platform::name_current_thread("qv-reap-" + std::to_string(child->pid()));
  // wait() closes standard input first, so a child that reads it to its end
  // can finish.
  if (const auto status = child->wait(); !status) {
    QV_DEBUG(kTarget, "waiting for a dropped child failed", {"pid", child->pid()},
             {"error", status.error().message()});
  }
  return nullptr;  // the pipe ends close with the child
}

// Starts a detached reaper thread that takes `child` over; on failure the
// child is handed back.
std::expected<void, std::pair<std::unique_ptr<Child>, std::error_code>> start_reaper(
    std::unique_ptr<Child> child) {
  ThreadAttributes attributes;
  ::pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(attributes.get(), kReaperStackBytes);
  pthread_t thread{};
  const int error = ::pthread_create(&thread, attributes.get(), reap_in_background, child.get());
  if (error != 0) {
    return std::unexpected(
        std::pair{std::move(child), std::error_code(error, std::system_category())});
  }
  (void)child.release();  // the thread owns it now
  return {};
}

}  // namespace

ReapOnDrop::ReapOnDrop(Child child) noexcept : child_(std::move(child)) {}

ReapOnDrop::ReapOnDrop(ReapOnDrop&& other) noexcept : child_(std::exchange(other.child_, {})) {}

ReapOnDrop& ReapOnDrop::operator=(ReapOnDrop&& other) noexcept {
  if (this != &other) {
    reap();
    child_ = std::exchange(other.child_, {});
  }
  return *this;
}

ReapOnDrop::~ReapOnDrop() {
  reap();
}

Child& ReapOnDrop::child() {
  if (!child_)
    child_already_released();
  return *child_;
}

const Child& ReapOnDrop::child() const {
  if (!child_)
    child_already_released();
  return *child_;
}

void ReapOnDrop::reap() noexcept {
  if (!child_)
    return;
  auto child = std::make_unique<Child>(std::move(*child_));
  child_.reset();
  if (child->status())
    return;  // already reaped; the pipe ends close here

  const auto polled = child->try_wait();
  if (!polled) {
    QV_DEBUG(kTarget, "child cannot be polled; not reaping it", {"pid", child->pid()},
             {"error", polled.error().message()});
    return;
  }
  if (*polled)
    return;

  const pid_t pid = child->pid();
  if (auto started = start_reaper(std::move(child)); !started) {
    QV_WARN(kTarget,
            "could not start a thread to reap a dropped child; it will remain a zombie after it "
            "exits until this process exits",
            {"pid", pid}, {"error", started.error().second.message()});
  }
}

}  // namespace qv_proc_contain::reap_on_drop
