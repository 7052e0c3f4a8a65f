#pragma once
// The write half of a control connection. A request's frame is written whole
// while the write lock is held, so frames of concurrent operations never
// interleave; waiting for the lock suspends the coroutine, not its thread.
//
// A failed write leaves the stream broken (the daemon went away), and every
// later write fails at once with the same error. Asking the socket again is
// not only useless but unsafe: the reactor watches it edge-triggered, and a
// hung-up peer signals its readiness once, so a later write could wait for a
// wakeup that never comes.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <system_error>

#include "qv_core/control_plane_wire.hpp"
#include "qv_ipc/async_mutex.hpp"
#include "qv_ipc/ipc_stream.hpp"

namespace qv_server::rpc::client {

class FrameWriter {
 public:
  explicit FrameWriter(std::shared_ptr<qv_ipc::IpcStream> stream);

  // Frames the request and writes all of it, or fails with the error of the
  // first write that failed on this connection.
  [[nodiscard]] asio::awaitable<std::expected<void, std::error_code>> write(
      const qv_core::control_plane_wire::ControlRequest& request);

  // The executor the connection runs on.
  [[nodiscard]] const asio::any_io_executor& executor() const noexcept { return executor_; }

 private:
  std::shared_ptr<qv_ipc::IpcStream> stream_;
  asio::any_io_executor executor_;
  qv_ipc::AsyncMutex lock_;
  // The first write error, guarded by `lock_`.
  std::optional<std::error_code> broken_;
};

}  // namespace qv_server::rpc::client
