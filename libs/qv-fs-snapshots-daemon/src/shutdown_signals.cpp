/*
 * Turns SIGINT, SIGTERM and SIGHUP into results that a coroutine can await one signal at a time.
 * Installing registers each number with its own asio signal set, and the sets live behind a
 * pointer that moves with the owning object. Waiting and naming both use the enumerator's value as
 * an index, so the enum and the tables here must agree.
 */
#include "qv_fs_snapshots_daemon/shutdown_signals.hpp"

#include <asio/redirect_error.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <csignal>

#include "log_targets.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

struct SignalEntry {
  ShutdownSignal signal;
  int number;
  std::string_view name;
};

// In registration order.
constexpr std::array kSignals{
    SignalEntry{ShutdownSignal::interrupt, SIGINT, "SIGINT"},
    SignalEntry{ShutdownSignal::terminate, SIGTERM, "SIGTERM"},
    SignalEntry{ShutdownSignal::hangup, SIGHUP, "SIGHUP"},
};

// Enumerators must count up from 0 in the order of kSignals: signal_name looks up by this index,
// and a reordered table would return another signal's name.
std::size_t index_of(ShutdownSignal signal) noexcept {
  return static_cast<std::size_t>(signal);
}

}  // namespace

// One set per signal, so a wait for one never takes a delivery of another.
struct ShutdownSignals::Streams {
  // A signal_set has no default constructor, so a fourth entry in kSignals needs a fourth
  // initializer here.
  explicit Streams(const asio::any_io_executor& executor)
      : sets{asio::signal_set(executor), asio::signal_set(executor), asio::signal_set(executor)} {}
  std::array<asio::signal_set, kSignals.size()> sets;
};

std::string_view signal_name(ShutdownSignal signal) noexcept {
  return kSignals.at(index_of(signal)).name;
}

std::expected<ShutdownSignals, std::error_code> ShutdownSignals::install(
    const asio::any_io_executor& executor) {
  QV_DEBUG(log_targets::kDaemon, "Setting up SIGINT, SIGTERM, and SIGHUP signal handlers",
           {"operation", "signal_handlers_setup"});
  auto streams = std::make_unique<Streams>(executor);
  for (const SignalEntry& entry : kSignals) {
    std::error_code error;
    streams->sets.at(index_of(entry.signal)).add(entry.number, error);
    // Returning early destroys `streams` and with it the registrations already made: if SIGTERM
    // fails, SIGINT is released too.
    if (error)
      return std::unexpected(error);
  }
  QV_DEBUG(log_targets::kDaemon, "Signal handlers configured successfully",
           {"operation", "signal_handlers_ready"});
  return ShutdownSignals(std::move(streams));
}

ShutdownSignals::ShutdownSignals(std::unique_ptr<Streams> streams) : streams_(std::move(streams)) {}
ShutdownSignals::ShutdownSignals(ShutdownSignals&&) noexcept = default;
ShutdownSignals& ShutdownSignals::operator=(ShutdownSignals&&) noexcept = default;
ShutdownSignals::~ShutdownSignals() = default;

// A delivery that arrives while nobody waits is queued by asio and completes the next call. A
// cancelled wait comes back as an error value, so callers must check it before treating the signal
// as received.
asio::awaitable<std::error_code> ShutdownSignals::next(ShutdownSignal signal) {
  std::error_code error;
  co_await streams_->sets.at(index_of(signal))
      .async_wait(asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

}  // namespace qv_fs_snapshots_daemon
