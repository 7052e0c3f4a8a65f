#include "qv_server/client/waits.hpp"

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace qv_server::client {

// One thread: the call does one blocking thing at a time.
struct Waits::Worker {
  asio::thread_pool pool{1};
};

Waits::Waits(qv_base::Clock& clock) : clock_(clock), worker_(std::make_unique<Worker>()) {}

Waits::~Waits() {
  worker_->pool.join();
}

std::chrono::nanoseconds Waits::left_until(std::chrono::steady_clock::time_point deadline) const {
  const auto now = clock_.now();
  return deadline > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now)
                        : std::chrono::nanoseconds::zero();
}

// Neither of these is a coroutine itself: the work moves straight into the
// task that runs it.
asio::awaitable<void> Waits::sleep(std::chrono::nanoseconds duration) {
  return run_blocking([this, duration] { clock_.sleep_for(duration); });
}

asio::awaitable<void> Waits::run_blocking(std::function<void()> work) {
  return asio::co_spawn(
      worker_->pool,
      [work = std::move(work)]() -> asio::awaitable<void> {
        work();
        co_return;
      },
      asio::use_awaitable);
}

}  // namespace qv_server::client
