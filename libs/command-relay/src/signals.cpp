#include "qv_command_relay/signals.hpp"

#include <atomic>
#include <mutex>

#include "qv_platform/signal_state.hpp"

namespace qv_command_relay::signals {
namespace {

// Standard signals only: the real-time ones above 31 are not inherited in
// a way any relayed command depends on.
constexpr int kLastRecordedSignal = 31;

// The one process-wide record. Constant-initialised, so it is ready before
// any dynamic initialiser, including the loader's call below.
InheritedSignalState record;
std::once_flag record_once;
std::atomic<bool> record_taken{false};

}  // namespace

InheritedSignalState read_signal_state() noexcept {
  InheritedSignalState state;
  sigemptyset(&state.mask);
  if (const auto mask = qv_platform::current_signal_mask())
    state.mask = *mask;
  for (int signal = 1; signal <= kLastRecordedSignal; ++signal) {
    const auto action = qv_platform::current_signal_action(signal);
    if (action && action->sa_handler == SIG_IGN)
      state.ignored.set(static_cast<std::size_t>(signal));
  }
  return state;
}

void capture_inherited_signal_state() noexcept {
  std::call_once(record_once, [] {
    record = read_signal_state();
    record_taken.store(true, std::memory_order_release);
  });
}

const InheritedSignalState* inherited() noexcept {
  return record_taken.load(std::memory_order_acquire) ? &record : nullptr;
}

}  // namespace qv_command_relay::signals

// Before main, and before the program can touch a signal. The name is the
// one the library's link options keep in every program that links it.
extern "C" [[gnu::constructor]] void qv_command_relay_capture_at_load() {
  qv_command_relay::signals::capture_inherited_signal_state();
}
