#pragma once
// The UI thread's event loop. The thread that creates the loop is the UI
// thread: it runs the loop and alone touches windows, items and properties.
// Other threads reach it only through post() and quit().
//
//   const std::unique_ptr<EventLoop> loop = EventLoop::create().value();
//   worker = std::jthread([&] { auto result = launch(); loop->post([=] { show(result); }); });
//   loop->run();   // until loop->quit()
//
// Each turn of the loop is one batch: posted closures in posting order,
// watched descriptors that became readable, timers that are due, the frame
// tick of the animations, then the end of the batch: change watchers
// (run_change_watchers), the batch hooks (the windows settle) and the
// watchers once more. While animations run (AnimationDriver::
// has_running_animations) the loop ticks them once per frame interval.
// Timers and frames are measured on the loop's clock; run() waits for them
// in real time, so tests that drive a ManualClock call process_pending()
// after advancing it instead of run().

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "qv_base/clock.hpp"
#include "qv_platform/ui/animation.hpp"
#include "qv_platform/ui/error.hpp"

namespace qv_platform::ui {

namespace detail {
struct LoopCore;
}

// A timer, descriptor watch or batch hook of a loop; it ends when this is
// destroyed (or reset). Safe to keep past the loop's end.
class LoopRegistration {
 public:
  LoopRegistration() = default;
  LoopRegistration(LoopRegistration&& other) noexcept;
  LoopRegistration& operator=(LoopRegistration&& other) noexcept;
  LoopRegistration(const LoopRegistration&) = delete;
  LoopRegistration& operator=(const LoopRegistration&) = delete;
  ~LoopRegistration() { reset(); }

  // Ends the registration now (on the UI thread).
  void reset();

 private:
  friend class EventLoop;
  LoopRegistration(std::weak_ptr<detail::LoopCore> core, std::uint64_t id)
      : core_(std::move(core)), id_(id) {}

  std::weak_ptr<detail::LoopCore> core_;
  std::uint64_t id_ = 0;
};

enum class TimerMode { single_shot, repeated };

// Posts to a loop from any thread, for as long as the loop exists: for
// threads that may outlive the UI, which must then drop their work.
class LoopPoster {
 public:
  // Posts nowhere.
  LoopPoster() = default;

  // Queues `closure` as EventLoop::post does and says true; once the loop is
  // gone, drops it and says false.
  bool post(std::function<void()> closure) const;
  // Asks the loop to quit as EventLoop::quit does and says true; false once
  // the loop is gone.
  bool quit() const;

 private:
  friend class EventLoop;
  explicit LoopPoster(std::weak_ptr<detail::LoopCore> core) : core_(std::move(core)) {}

  std::weak_ptr<detail::LoopCore> core_;
};

class EventLoop {
 public:
  // The interval between two animation frames.
  static constexpr std::chrono::milliseconds kFrameInterval{16};

  // A loop on the calling thread, which becomes the UI thread. Fails only
  // when the host refuses the wake-up descriptor. Windows keep a reference
  // to their loop, and post() and quit() must not be called once it is
  // destroyed: make it the first thing the UI starts and the last it ends.
  [[nodiscard]] static std::expected<std::unique_ptr<EventLoop>, UiError> create(
      qv_base::Clock& clock = qv_base::system_clock());

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Runs batches until quit(), waiting for work in between.
  void run();
  // Makes run() return once the running batch is done (at once when it is
  // not running: the next run() returns without a batch). Any thread.
  void quit();
  // Queues `closure` to run on the UI thread in the next batch, and wakes
  // the loop. Any thread.
  void post(std::function<void()> closure);
  // A poster to this loop that knows when the loop is gone.
  [[nodiscard]] LoopPoster poster() const { return LoopPoster(core_); }
  // Runs one batch of what is due now, without waiting.
  void process_pending();

  // Runs `callback` after `interval` of the loop's clock, once or every
  // interval until the registration ends.
  [[nodiscard]] LoopRegistration start_timer(TimerMode mode, std::chrono::milliseconds interval,
                                             std::function<void()> callback);
  // Runs `callback` once after `interval` of the loop's clock, however long
  // its starter lives; it ends with the loop. For completions that must
  // come even when nothing keeps a registration for them.
  void start_single_shot(std::chrono::milliseconds interval, std::function<void()> callback);
  // Runs `on_readable` in each batch while `fd` is readable (or at its end
  // or on an error, so that the reader learns of it).
  [[nodiscard]] LoopRegistration watch_readable(int fd, std::function<void()> on_readable);
  // Runs `hook` at the end of every batch, before the last run of the
  // change watchers.
  [[nodiscard]] LoopRegistration on_batch_end(std::function<void()> hook);

  // The animations of this thread's windows, ticked by the loop.
  [[nodiscard]] AnimationDriver& animations();
  [[nodiscard]] qv_base::Clock& clock() const;

  [[nodiscard]] bool on_ui_thread() const;
  // Stops the process with a message naming `call` unless the caller is on
  // the UI thread: UI state is not thread-safe, and a call from elsewhere is
  // a programming error that must not go unnoticed.
  void require_ui_thread(const char* call) const;

 private:
  explicit EventLoop(std::shared_ptr<detail::LoopCore> core);

  std::shared_ptr<detail::LoopCore> core_;
};

}  // namespace qv_platform::ui
