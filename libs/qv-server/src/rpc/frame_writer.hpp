#pragma once
// The write half of a control connection. A request's frame is written whole
// while the write lock is held, so frames of concurrent operations never
// interleave; waiting for the lock suspends the coroutine, not its thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <system_error>

#include "qv_core/control_plane_wire.hpp"
#include "qv_ipc/async_mutex.hpp"
#include "qv_ipc/ipc_stream.hpp"

namespace qv_server::rpc::client {

class FrameWriter {
 public:
  explicit FrameWriter(std::shared_ptr<qv_ipc::IpcStream> stream);

  // Frames the request and writes all of it.
  [[nodiscard]] asio::awaitable<std::expected<void, std::error_code>> write(
      const qv_core::control_plane_wire::ControlRequest& request);

  // The executor the connection runs on.
  [[nodiscard]] const asio::any_io_executor& executor() const noexcept { return executor_; }

 private:
  std::shared_ptr<qv_ipc::IpcStream> stream_;
  asio::any_io_executor executor_;
  qv_ipc::AsyncMutex lock_;
};

}  // namespace qv_server::rpc::client
