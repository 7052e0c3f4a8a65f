/*
 * Keeps track of spawned coroutines from spawn() until try_collect() hands out how they ended. A
 * task's completion handler calls State::on_end, which moves it from `running` to the `finished`
 * queue and wakes the coroutines in wait_finished() by cancelling their timers. The handlers and
 * waits hold the State by shared pointer, so tasks may end after the set itself is gone.
 */
#include "client_task_set.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <system_error>
#include <vector>

namespace qv_fs_snapshots_daemon::server {
namespace {

std::string exception_text(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

// How a wait reports that the task waiting was cancelled: asio's own
// operations, and its channels (the ZFS operation lock waits on one).
bool is_cancellation(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::system_error& error) {
    return error.code() == asio::error::operation_aborted ||
           error.code() == asio::experimental::error::channel_cancelled;
  } catch (...) {
    return false;
  }
}

}  // namespace

struct ClientTaskSet::State {
  struct Running {
    // Shared with nothing else; kept until the task's completion has
    // returned, since the task's cancellation state lives in its storage.
    std::shared_ptr<asio::cancellation_signal> abort;
    bool abort_requested = false;
  };

  explicit State(const asio::any_io_executor& executor) : executor(executor) {}

  void on_end(std::uint64_t id, const std::exception_ptr& thrown) {
    const auto found = running.find(id);
    if (found == running.end())
      return;
    FinishedTask ended;
    if (!thrown) {
      // A task that caught its cancellation and returned normally still counts as aborted. A
      // cancellation error without an abort request, or any other exception after one, counts as
      // failed.
      ended.ending = found->second.abort_requested ? TaskEnding::aborted : TaskEnding::completed;
    } else if (found->second.abort_requested && is_cancellation(thrown)) {
      ended.ending = TaskEnding::aborted;
    } else {
      ended.ending = TaskEnding::failed;
      ended.failure = exception_text(thrown);
    }
    // The signal moves into a handler that runs after this one has returned, and is destroyed
    // there.
    asio::post(executor, [retired = std::move(found->second.abort)] {});
    running.erase(found);
    finished.push_back(std::move(ended));
    // Cancelling makes the timer's wait end early; the waiter then looks at `finished`, not at the
    // timer's result.
    for (asio::steady_timer* waiter : waiters)
      waiter->cancel();
  }

  asio::any_io_executor executor;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, Running> running;
  std::deque<FinishedTask> finished;
  std::vector<asio::steady_timer*> waiters;
};

ClientTaskSet::ClientTaskSet(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)) {}

ClientTaskSet::~ClientTaskSet() {
  abort_all();
}

void ClientTaskSet::spawn(asio::awaitable<void> task) {
  const std::uint64_t id = state_->next_id++;
  auto abort = std::make_shared<asio::cancellation_signal>();
  // Entered before the coroutine is started, since on_end ignores an id it cannot find.
  state_->running.emplace(id, State::Running{.abort = abort});
  asio::co_spawn(state_->executor, std::move(task),
                 asio::bind_cancellation_slot(
                     abort->slot(), [state = state_, id](const std::exception_ptr& thrown) {
                       state->on_end(id, thrown);
                     }));
}

std::size_t ClientTaskSet::size() const noexcept {
  return state_->running.size() + state_->finished.size();
}

std::optional<FinishedTask> ClientTaskSet::try_collect() {
  if (state_->finished.empty())
    return std::nullopt;
  FinishedTask ended = std::move(state_->finished.front());
  state_->finished.pop_front();
  return ended;
}

asio::awaitable<bool> ClientTaskSet::wait_finished(
    std::chrono::steady_clock::time_point deadline) const {
  // A copy of the pointer lives in this frame, so the wait does not depend on the set outliving
  // it.
  const auto state = state_;
  if (!state->finished.empty())
    co_return true;
  asio::steady_timer timer(state->executor, deadline);
  // The list holds a pointer into this coroutine's frame, so it must be taken out again before the
  // frame goes.
  state->waiters.push_back(&timer);
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::erase(state->waiters, &timer);
  co_return !state->finished.empty();
}

void ClientTaskSet::abort_all() {
  for (auto& [id, task] : state_->running) {
    if (task.abort_requested)
      continue;
    // Set before the signal goes out, so on_end sees it however soon the task ends; a second
    // abort_all passes such a task by.
    task.abort_requested = true;
    task.abort->emit(asio::cancellation_type::terminal);
  }
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // Compared by subtraction, since the sum itself could overflow. On a clock that counts
  // nanoseconds, 5 s after its epoch, a timeout of nanoseconds::max() exceeds the remaining max()
  // - 5 s and gives thirty years, while 10 s fits.
  if (timeout <= Clock::time_point::max() - now)
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
  return now + std::chrono::duration_cast<Clock::duration>(std::chrono::years(30));
}

}  // namespace qv_fs_snapshots_daemon::server
