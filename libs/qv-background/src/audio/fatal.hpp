#pragma once
// How voice input gives up on what it cannot live without: a worker thread
// that will not start, or shared state a holder left half-changed.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace qv_background::audio::internal {

[[noreturn]] inline void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// Ends the process when an exception leaves the scope it guards: the state
// its lock protects may be half-changed, and no later holder can trust it.
class PoisonGuard {
 public:
  explicit PoisonGuard(std::string_view message)
      : message_(message), exceptions_(std::uncaught_exceptions()) {}
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > exceptions_)
      fatal(message_);
  }

 private:
  std::string_view message_;
  int exceptions_;
};

inline constexpr std::string_view kSlotPoisoned = "active hold-to-talk mutex poisoned";
inline constexpr std::string_view kHandoffPoisoned = "capture handoff mutex poisoned";
// Every voice thread's stack.
inline constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

}  // namespace qv_background::audio::internal
