#pragma once
// The socket server's client tasks: one spawned per connection, collected
// one at a time once finished, aborted together when shutdown runs out of
// patience.
//
//   ClientTaskSet tasks(executor);
//   tasks.spawn(serve_one(std::move(socket)));
//   if (co_await tasks.wait_finished(deadline))
//     if (auto ended = tasks.try_collect(); ended && ended->ending == TaskEnding::failed) ...
//
// An abort reaches a task at its next wait that honours cancellation (a
// socket, a timer, the ZFS lock); a task busy elsewhere, such as in a
// blocking flush, runs on until it waits again. Use it on its executor's
// thread only.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv_fs_snapshots_daemon::server {

enum class TaskEnding : std::uint8_t {
  completed,
  aborted,  // it ended after abort_all reached it
  failed,   // an exception escaped it
};

struct FinishedTask {
  TaskEnding ending = TaskEnding::completed;
  std::string failure;  // failed: the exception's text
};

class ClientTaskSet {
 public:
  explicit ClientTaskSet(const asio::any_io_executor& executor);
  ClientTaskSet(const ClientTaskSet&) = delete;
  ClientTaskSet& operator=(const ClientTaskSet&) = delete;
  // Aborts the tasks still running; they wind down on their own.
  ~ClientTaskSet();

  void spawn(asio::awaitable<void> task);

  // Tasks spawned and not yet collected, finished or not.
  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }

  // The earliest finished task not yet collected.
  [[nodiscard]] std::optional<FinishedTask> try_collect();

  // Waits until a finished task can be collected (true) or `deadline`
  // passed (false). Collects nothing itself, so a cancelled wait loses
  // nothing.
  [[nodiscard]] asio::awaitable<bool> wait_finished(
      std::chrono::steady_clock::time_point deadline) const;

  void abort_all();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// `now` + `timeout`, or about thirty years ahead where that sum overflows.
[[nodiscard]] std::chrono::steady_clock::time_point deadline_after(
    std::chrono::nanoseconds timeout);

}  // namespace qv_fs_snapshots_daemon::server
