#pragma once
// The three signals that steer the daemon once it serves: SIGINT and SIGTERM
// ask it to stop, SIGHUP is noted and ignored (launchd's daemons have no
// terminal to hang up).
//
//   auto signals = ShutdownSignals::install(io.get_executor());
//   if (!signals) return fail(signals.error());
//   co_await run_socket_mode(path, state, *signals);
//
// From `install` until the object is destroyed the three signals no longer
// end the process: each delivery is kept until a wait takes it, and one that
// nobody waits for has no effect. Keep the object for the rest of the
// process, so a signal during the shutdown sequence cannot cut it short.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

namespace qv_fs_snapshots_daemon {

enum class ShutdownSignal : std::uint8_t { interrupt, terminate, hangup };

// "SIGINT", "SIGTERM", "SIGHUP".
[[nodiscard]] std::string_view signal_name(ShutdownSignal signal) noexcept;

class ShutdownSignals {
 public:
  // Registers SIGINT, then SIGTERM, then SIGHUP; the first registration that
  // fails is the error.
  [[nodiscard]] static std::expected<ShutdownSignals, std::error_code> install(
      const asio::any_io_executor& executor);

  ShutdownSignals(ShutdownSignals&&) noexcept;
  ShutdownSignals& operator=(ShutdownSignals&&) noexcept;
  ~ShutdownSignals();

  // Completes with the next delivery of `signal`, or with the error of the
  // wait (operation_aborted when the waiting task was cancelled; a cancelled
  // wait takes no delivery).
  [[nodiscard]] asio::awaitable<std::error_code> next(ShutdownSignal signal);

 private:
  struct Streams;
  explicit ShutdownSignals(std::unique_ptr<Streams> streams);

  std::unique_ptr<Streams> streams_;
};

}  // namespace qv_fs_snapshots_daemon
