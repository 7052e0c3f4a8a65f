#pragma once
// The handle on one running supervisor task, held by a host manager's record
// of the host it supervises. The manager stops the task through the task's
// own cancellation token; this handle only learns how it ended.
//
//   auto supervisor = OwnedSupervisor::spawn(executor, supervisor_loop(...));
//   token.cancel();
//   if (auto ended = co_await supervisor.wait("FUSE", 20s); !ended)
//     return fail(ended.error());   // "FUSE supervisor did not finish cleanup within 20s"
//
// Several callers may wait at once (an unmount, a replacement mount, the
// daemon's shutdown): they take turns in the order they asked, each bounded
// by its own timeout, and once one of them has seen the task end every later
// caller gets that same outcome at once.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include "qv_base/error_chain.hpp"

namespace qv_fs_snapshots_daemon::supervisor_process {

class OwnedSupervisor {
 public:
  // Starts `task` on `executor` and watches it.
  [[nodiscard]] static OwnedSupervisor spawn(const asio::any_io_executor& executor,
                                             asio::awaitable<void> task);

  // Nothing when the task ended normally. Otherwise "{label} supervisor task
  // failed: {description}" (the task threw or was destroyed unfinished), kept
  // for every later caller, or "{label} supervisor did not finish cleanup
  // within {timeout}" when `timeout` passed first; a later call then waits
  // again.
  [[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>> wait(
      std::string_view label, std::chrono::nanoseconds timeout) const;

 private:
  struct State;
  explicit OwnedSupervisor(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace qv_fs_snapshots_daemon::supervisor_process
