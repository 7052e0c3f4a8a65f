/*
 * Runs the UI thread's event loop on top of poll(). run() repeats batches until a quit is
 * requested; a batch waits, then runs posted closures, readable watches, due timers, an animation
 * frame and the batch-end hooks, in that order. The state lives in a LoopCore that EventLoop holds
 * and that registrations and posters reach only through weak pointers, so they may outlive the
 * loop. Other threads may touch just the posted queue, the quit flag and the wake descriptor; the
 * tables of callbacks belong to the UI thread and need no lock.
 */
#include "qv_platform/ui/event_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_platform/ui/change_watcher.hpp"

namespace qv_platform::ui {

namespace detail {

using SteadyTime = std::chrono::steady_clock::time_point;

struct TimerEntry {
  TimerMode mode;
  std::chrono::milliseconds interval;
  SteadyTime deadline;
  // Shared so that a callback that ends its own timer runs to its end.
  std::shared_ptr<const std::function<void()>> callback;
};

// The descriptor is borrowed: dropping the entry stops the polling but does not close it.
struct WatchEntry {
  int fd;
  std::shared_ptr<const std::function<void()>> on_readable;
};

struct LoopCore {
  LoopCore(qv_base::Clock& loop_clock, qv_base::UniqueFd wake)
      : clock(loop_clock), wake_fd(std::move(wake)), animations(loop_clock) {}

  qv_base::Clock& clock;
  // The thread that builds the core becomes the UI thread, so EventLoop::create must be called on
  // the thread that will call run().
  const std::thread::id ui_thread = std::this_thread::get_id();
  const qv_base::UniqueFd wake_fd;
  AnimationDriver animations;
  // Starts at the clock's zero and goes stale while nothing animates, so the first frame of a new
  // animation is normally due at once.
  SteadyTime last_frame{};

  // Shared with other threads.
  std::mutex posted_mutex;
  // Guarded by posted_mutex and run in posting order.
  std::deque<std::function<void()>> posted;
  std::atomic<bool> quit_requested{false};

  // UI thread only.
  std::uint64_t next_id = 1;
  // Ids only grow, so walking one of these maps visits entries in the order they were registered.
  std::map<std::uint64_t, TimerEntry> timers;
  std::map<std::uint64_t, WatchEntry> watches;
  std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> batch_hooks;

  // Adds one to the eventfd counter, which stays readable until drained; a wake sent before the
  // loop reaches poll() is therefore not lost.
  void wake() const {
    const std::uint64_t one = 1;
    // A full counter already wakes the loop, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd.get(), &one, sizeof one);
  }

  // One read resets the counter to zero, so several wakes collapse into a single batch.
  void drain_wake() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_fd.get(), &count, sizeof count);
  }

  // The three tables draw their ids from one counter, so an id is in at most one of them and the
  // caller need not say which. Ids start at 1, which makes 0 a harmless "nothing".
  void remove(std::uint64_t id) {
    timers.erase(id);
    watches.erase(id);
    batch_hooks.erase(id);
  }
};

}  // namespace detail

namespace {

using detail::LoopCore;
using detail::SteadyTime;

[[noreturn]] void fail_check(const std::string& message) {
  std::fprintf(stderr, "qv_platform::ui: %s\n", message.c_str());
  // abort() need not flush streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// How long poll() may wait: until the earliest timer or frame, or for ever.
int wait_timeout_ms(LoopCore& core) {
  {
    // A closure posted after this check still ends the wait, because post() writes the wake
    // descriptor once it has queued the closure.
    const std::lock_guard lock(core.posted_mutex);
    if (!core.posted.empty())
      return 0;
  }
  std::optional<SteadyTime> next;
  for (const auto& [id, timer] : core.timers)
    next = next ? std::min(*next, timer.deadline) : timer.deadline;
  if (core.animations.has_running_animations()) {
    const SteadyTime frame = core.last_frame + EventLoop::kFrameInterval;
    next = next ? std::min(*next, frame) : frame;
  }
  // With no timer and no running animation, only a descriptor can end the wait.
  if (!next)
    return -1;
  const auto remaining = *next - core.clock.now();
  if (remaining <= std::chrono::nanoseconds::zero())
    return 0;
  // Rounded up, so the loop does not wake just before the deadline.
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  // 2.3 ms left waits 3 ms. A timer an hour away waits 60'000 ms, after which the batch finds
  // nothing due and the wait is computed again; the cap also keeps the value within int.
  return static_cast<int>(std::min<std::int64_t>(millis, 60'000));
}

// Waits up to `timeout_ms` and answers the watches whose descriptors are
// ready.
std::vector<std::uint64_t> wait_for_events(LoopCore& core, int timeout_ms) {
  // Slot 0 is the wake descriptor, so the watch at fds[i] has its id at ids[i - 1]. The list is
  // rebuilt for each wait and so follows watches added or ended by callbacks.
  std::vector<pollfd> fds{{core.wake_fd.get(), POLLIN, 0}};
  std::vector<std::uint64_t> ids;
  for (const auto& [id, watch] : core.watches) {
    fds.push_back({watch.fd, POLLIN, 0});
    ids.push_back(id);
  }
  const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
  // A signal is no error: the batch goes on without readable watches, and descriptors that are
  // ready show up again in the next poll.
  if (ready < 0) {
    if (errno != EINTR)
      fail_check(std::string("poll failed in the event loop: ") + std::strerror(errno));
    return {};
  }
  if ((fds[0].revents & POLLIN) != 0)
    core.drain_wake();
  std::vector<std::uint64_t> readable;
  for (std::size_t i = 1; i < fds.size(); ++i) {
    // poll() reports hang-ups and errors without being asked. They count as readable, so that the
    // callback meets the end of file or the error when it reads.
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
      readable.push_back(ids[i - 1]);
  }
  return readable;
}

// The queue is swapped out under the lock and run without it, so a closure can post without
// deadlock. What it posts waits for the next batch, so a closure that keeps reposting itself
// cannot starve timers or watches.
void run_posted(LoopCore& core) {
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(core.posted_mutex);
    batch.swap(core.posted);
  }
  for (std::function<void()>& closure : batch)
    closure();
}

void run_watches(LoopCore& core, const std::vector<std::uint64_t>& readable) {
  for (const std::uint64_t id : readable) {
    const auto found = core.watches.find(id);
    if (found == core.watches.end())
      continue;  // ended by an earlier callback of this batch
    // This copy keeps the function alive if the callback ends its own watch and so erases the
    // entry.
    const auto callback = found->second.on_readable;
    (*callback)();
  }
}

// Due ids are collected before any callback runs, since callbacks may add or erase timers. A timer
// started by one of them waits for the next batch, even with a zero interval. Timers due together
// fire in order of creation, not of deadline.
void run_due_timers(LoopCore& core) {
  const SteadyTime now = core.clock.now();
  std::vector<std::uint64_t> due;
  for (const auto& [id, timer] : core.timers) {
    if (timer.deadline <= now)
      due.push_back(id);
  }
  for (const std::uint64_t id : due) {
    const auto found = core.timers.find(id);
    if (found == core.timers.end())
      continue;
    const auto callback = found->second.callback;
    if (found->second.mode == TimerMode::single_shot) {
      core.timers.erase(found);
    } else {
      // A loop that fell behind fires once and keeps the rhythm from now.
      detail::TimerEntry& timer = found->second;
      // With a 100 ms interval and a deadline of 1000, firing at 1030 sets 1100 and keeps the
      // rhythm. Firing at 1250 also gives 1100, which has passed, so the next deadline becomes
      // 1350.
      timer.deadline += timer.interval;
      if (timer.deadline <= now)
        timer.deadline = now + timer.interval;
    }
    (*callback)();
  }
}

void tick_animations(LoopCore& core) {
  if (!core.animations.has_running_animations())
    return;
  const SteadyTime now = core.clock.now();
  if (now - core.last_frame < EventLoop::kFrameInterval)
    return;
  // Counted from now rather than from the planned frame, so missed frames are skipped and not made
  // up.
  core.last_frame = now;
  core.animations.tick();
}

// Change watchers run before the hooks and once more after them, so changes made by a hook are
// handled before the loop sleeps. Hooks are looked up by id because one may end another.
void end_batch(LoopCore& core) {
  run_change_watchers();
  std::vector<std::uint64_t> ids;
  for (const auto& [id, hook] : core.batch_hooks)
    ids.push_back(id);
  for (const std::uint64_t id : ids) {
    const auto found = core.batch_hooks.find(id);
    if (found == core.batch_hooks.end())
      continue;
    const auto hook = found->second;
    (*hook)();
  }
  run_change_watchers();
}

std::uint64_t add_timer(LoopCore& core, TimerMode mode, std::chrono::milliseconds interval,
                        std::function<void()> callback) {
  const std::uint64_t id = core.next_id++;
  core.timers.emplace(
      id, detail::TimerEntry{mode, interval, core.clock.now() + interval,
                             std::make_shared<const std::function<void()>>(std::move(callback))});
  return id;
}

// Readable ids are gathered before the posted closures run; run_watches looks each one up again,
// so a closure can still end a watch that was already reported.
void run_batch(LoopCore& core, int timeout_ms) {
  const std::vector<std::uint64_t> readable = wait_for_events(core, timeout_ms);
  run_posted(core);
  run_watches(core, readable);
  run_due_timers(core);
  tick_animations(core);
  end_batch(core);
}

}  // namespace

LoopRegistration::LoopRegistration(LoopRegistration&& other) noexcept
    : core_(std::move(other.core_)), id_(std::exchange(other.id_, 0)) {}

// The registration held so far is ended before the other one is taken over.
LoopRegistration& LoopRegistration::operator=(LoopRegistration&& other) noexcept {
  if (this != &other) {
    reset();
    core_ = std::move(other.core_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

// Does nothing to the tables when the loop is gone. A second call is harmless, because the id is
// then 0.
void LoopRegistration::reset() {
  if (const std::shared_ptr<LoopCore> core = core_.lock())
    core->remove(id_);
  core_.reset();
  id_ = 0;
}

std::expected<std::unique_ptr<EventLoop>, UiError> EventLoop::create(qv_base::Clock& clock) {
  // Non-blocking, so that a wake on a full counter fails at once instead of stalling the posting
  // thread.
  qv_base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake)
    return std::unexpected(UiError::platform(
        std::string("eventfd for the event loop's wake-ups: ") + std::strerror(errno)));
  return std::unique_ptr<EventLoop>(
      new EventLoop(std::make_shared<LoopCore>(clock, std::move(wake))));
}

EventLoop::EventLoop(std::shared_ptr<detail::LoopCore> core) : core_(std::move(core)) {}
EventLoop::~EventLoop() = default;

void EventLoop::run() {
  require_ui_thread("EventLoop::run");
  // The exchange consumes the request: a quit made before run() returns without a batch, and run()
  // can be called again later. A quit from a callback lets the current batch finish.
  while (!core_->quit_requested.exchange(false))
    run_batch(*core_, wait_timeout_ms(*core_));
}

void EventLoop::quit() {
  // The flag is set before the wake, so the woken loop finds it.
  core_->quit_requested.store(true);
  core_->wake();
}

void EventLoop::post(std::function<void()> closure) {
  poster().post(std::move(closure));
}

// Can be called from any thread. The locked pointer keeps the core alive for the length of the
// call; true means the closure was queued, not that it will run.
bool LoopPoster::post(std::function<void()> closure) const {
  const std::shared_ptr<LoopCore> core = core_.lock();
  if (!core)
    return false;
  {
    const std::lock_guard lock(core->posted_mutex);
    core->posted.push_back(std::move(closure));
  }
  core->wake();
  return true;
}

bool LoopPoster::quit() const {
  const std::shared_ptr<LoopCore> core = core_.lock();
  if (!core)
    return false;
  core->quit_requested.store(true);
  core->wake();
  return true;
}

// Runs one batch without waiting. It neither checks nor clears a quit request, and closures posted
// during the batch stay queued.
void EventLoop::process_pending() {
  require_ui_thread("EventLoop::process_pending");
  run_batch(*core_, 0);
}

LoopRegistration EventLoop::start_timer(TimerMode mode, std::chrono::milliseconds interval,
                                        std::function<void()> callback) {
  require_ui_thread("EventLoop::start_timer");
  return {core_, add_timer(*core_, mode, interval, std::move(callback))};
}

void EventLoop::start_single_shot(std::chrono::milliseconds interval,
                                  std::function<void()> callback) {
  require_ui_thread("EventLoop::start_single_shot");
  // A single-shot entry leaves the table when it fires, so nothing needs
  // to end it.
  add_timer(*core_, TimerMode::single_shot, interval, std::move(callback));
}

// poll() reports a state, not a change, so the callback is called again in each batch until it has
// read the pending data.
LoopRegistration EventLoop::watch_readable(int fd, std::function<void()> on_readable) {
  require_ui_thread("EventLoop::watch_readable");
  const std::uint64_t id = core_->next_id++;
  core_->watches.emplace(id, detail::WatchEntry{fd, std::make_shared<const std::function<void()>>(
                                                        std::move(on_readable))});
  return {core_, id};
}

// A hook added by an earlier callback of a batch already runs at the end of that batch; one added
// by another hook starts with the next.
LoopRegistration EventLoop::on_batch_end(std::function<void()> hook) {
  require_ui_thread("EventLoop::on_batch_end");
  const std::uint64_t id = core_->next_id++;
  core_->batch_hooks.emplace(id, std::make_shared<const std::function<void()>>(std::move(hook)));
  return {core_, id};
}

AnimationDriver& EventLoop::animations() {
  require_ui_thread("EventLoop::animations");
  return core_->animations;
}

qv_base::Clock& EventLoop::clock() const {
  return core_->clock;
}

bool EventLoop::on_ui_thread() const {
  return std::this_thread::get_id() == core_->ui_thread;
}

void EventLoop::require_ui_thread(const char* call) const {
  if (!on_ui_thread())
    fail_check(std::string(call) + " called off the UI thread");
}

}  // namespace qv_platform::ui
