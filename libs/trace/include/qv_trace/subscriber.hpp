#pragma once
// Where events and spans go. Nothing is recorded until a program installs a
// Subscriber; until then every QV_* macro costs one atomic load and builds
// neither its message nor its fields.
//
// The snapshots daemon's subscriber (filter, plaintext or JSON lines, rotating
// file) implements this interface; tests use CaptureSubscriber.

#include <atomic>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "qv_trace/field.hpp"
#include "qv_trace/level.hpp"

namespace qv_trace {

// A span as subscribers see it, alive from enter to exit.
struct SpanRecord {
  Level level;
  std::string_view target;
  std::string_view name;
  std::vector<Field> fields;
};

struct Event {
  Level level;
  std::string_view target;  // module path, e.g. "qv_core::autostart"
  std::string_view message;
  std::span<const Field> fields;
  // The spans entered on this thread, outermost first.
  std::span<const SpanRecord* const> spans;
};

// Implementations must be safe to call from several threads at once.
class Subscriber {
 public:
  virtual ~Subscriber() = default;

  // Asked before an event or span is built; false skips it entirely.
  [[nodiscard]] virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void event(const Event& event) = 0;
  // A span was entered on / exited from the calling thread.
  virtual void enter(const SpanRecord& span) = 0;
  virtual void exit(const SpanRecord& span) = 0;
};

namespace detail {
// The process-wide dispatcher: one atomic pointer, the only mutable global of
// the facade (beside each thread's span stack). A logging facade must be
// reachable from every module without threading a logger through each call,
// and programs install at most one subscriber for their lifetime.
inline std::atomic<Subscriber*> g_subscriber{nullptr};
}  // namespace detail

// The installed subscriber, or nullptr.
[[nodiscard]] inline Subscriber* current_subscriber() noexcept {
  return detail::g_subscriber.load(std::memory_order_acquire);
}

// Whether an event or span at `level` for `target` would be recorded.
[[nodiscard]] inline bool enabled(Level level, std::string_view target) {
  Subscriber* subscriber = current_subscriber();
  return subscriber != nullptr && subscriber->enabled(level, target);
}

// Why a global default could not be installed.
struct SetGlobalDefaultError {
  [[nodiscard]] static constexpr const char* message() noexcept {
    return "a global default trace dispatcher has already been set";
  }
};

// Installs `subscriber` for the rest of the process (a program's logging
// set-up). Only the first installation succeeds; it also fails while a
// ScopedSubscriber is in place. The subscriber must never be destroyed.
[[nodiscard]] std::expected<void, SetGlobalDefaultError> set_global_default(Subscriber& subscriber);

// Installs a subscriber for the guard's lifetime and restores the previous
// one afterwards (the "logging guard" a program holds in main). The
// subscriber must outlive the guard, and no other thread may still be logging
// when the guard goes away: the dispatcher does not count its users.
class ScopedSubscriber {
 public:
  explicit ScopedSubscriber(Subscriber& subscriber) noexcept
      : previous_(detail::g_subscriber.exchange(&subscriber, std::memory_order_acq_rel)) {}
  ScopedSubscriber(const ScopedSubscriber&) = delete;
  ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;
  ~ScopedSubscriber() { detail::g_subscriber.store(previous_, std::memory_order_release); }

 private:
  Subscriber* previous_;
};

// Hands an event to the installed subscriber, if any, without asking
// `enabled`: the QV_* macros of trace.hpp ask first, so that nothing is built
// for an event nobody records.
void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields = {});

}  // namespace qv_trace
