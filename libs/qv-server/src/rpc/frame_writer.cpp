/*
 * Sends framed requests over a shared stream one at a time, remembering the first write error for
 * the writes after it.
 */
#include "frame_writer.hpp"

#include <utility>

#include "qv_ipc/ipc_stream_socket.hpp"

namespace qv_server::rpc::client {

FrameWriter::FrameWriter(std::shared_ptr<qv_ipc::IpcStream> stream)
    : stream_(std::move(stream)),
      executor_(stream_->socket().socket.get_executor()),
      lock_(executor_) {}

asio::awaitable<std::expected<void, std::error_code>> FrameWriter::write(
    const qv_core::control_plane_wire::ControlRequest& request) {
  const auto frame = request.to_length_prefixed_bytes();
  const auto guard = co_await lock_.lock();
  // Checked under the lock, since the write ahead may have failed while this one waited.
  if (broken_)
    co_return std::unexpected(*broken_);
  auto written = co_await stream_->write_all(frame);
  if (!written)
    broken_ = written.error();
  co_return written;
}

}  // namespace qv_server::rpc::client
