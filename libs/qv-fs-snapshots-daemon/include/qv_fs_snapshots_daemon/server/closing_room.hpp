#pragma once
// The connections of one peer user held back while its closing share is
// full, let on again one at a time, in the order they came, as its closes
// end. A close ends on a closing thread; the tally's signal descriptor
// tells the event loop, which otherwise looks at nothing while they wait.
// One turn is one receive: the connection let on takes what one message
// brings before the next is considered, so the share overshoots by one
// message at most however many connections waited.
//
//   auto room = std::make_shared<ClosingRoom>(tally, most);
//   if (!co_await room->wait_turn(token)) co_return;   // shutdown came first
//   ... receive once, closing what came on tally ...
//
// Use it on its executor's thread only.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"
#include "qv_platform/close_without_waiting.hpp"

namespace qv_fs_snapshots_daemon::server {

class ClosingRoom : public std::enable_shared_from_this<ClosingRoom> {
 public:
  // `most`: how many of `tally`'s closes may wait before connections are
  // held back; none, never.
  ClosingRoom(std::shared_ptr<qv_platform::ClosingTally> tally, std::optional<std::size_t> most)
      : tally_(std::move(tally)), most_(most) {}
  ClosingRoom(const ClosingRoom&) = delete;
  ClosingRoom& operator=(const ClosingRoom&) = delete;
  ~ClosingRoom();

  [[nodiscard]] bool full() const { return most_ && tally_->waiting() >= *most_; }
  // Whether a connection may go on now: there is room, and nobody came first.
  [[nodiscard]] bool open_now() const {
    return waiting_.empty() && turn_ == nullptr && !passing_ && !full();
  }

  // Waits, after whoever came first, until there is room: true then, for
  // one receive; false when shutdown came first.
  [[nodiscard]] asio::awaitable<bool> wait_turn(const ShutdownToken& token);

  // How many connections wait now.
  [[nodiscard]] std::size_t waiting() const noexcept { return waiting_.size(); }

 private:
  struct Waiter;
  class Place;

  // Gives the first waiter its turn when there is room and no turn is
  // being taken; otherwise, with waiters left, watches for a close's end.
  void admit(const asio::any_io_executor& executor);
  void watch(const asio::any_io_executor& executor);
  // Ends the current turn once what it took is counted: after whatever
  // the turn's connection does before it next waits.
  void pass_on(const asio::any_io_executor& executor);

  const std::shared_ptr<qv_platform::ClosingTally> tally_;
  const std::optional<std::size_t> most_;
  std::deque<Waiter*> waiting_;                           // in the order they came
  Waiter* turn_ = nullptr;                                // let on, not yet resumed
  bool passing_ = false;                                  // resumed, what it takes not yet counted
  std::optional<asio::posix::stream_descriptor> closed_;  // the tally's signal
  // Only where the tally could not make its signal: looked at again now
  // and then.
  std::optional<asio::steady_timer> recheck_;
  bool watching_ = false;
};

}  // namespace qv_fs_snapshots_daemon::server
