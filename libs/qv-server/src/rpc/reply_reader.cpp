/*
 * Runs the receiving side of a connection as one coroutine. read_replies keeps the stream and both
 * tables alive while route_until_the_end loops: it reads a fixed-size header, then a body of the
 * announced length, decodes it and hands it to route_response. Frames are handled strictly one
 * after another, in arrival order. Whatever ends the loop, the guard in read_replies then closes
 * the pending table, so no request keeps waiting for a reply.
 */
#include "reply_reader.hpp"

#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "qv_base/io_error.hpp"
#include "qv_ipc/ipc_stream_socket.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_ssz/frame.hpp"
#include "qv_trace/trace.hpp"

namespace qv_server::rpc::client {
namespace {

using qv_base::IoError;
using qv_base::IoErrorKind;

// Closes the pending table however the reader ends, including when its
// runtime is torn down while it waits.
class ClosesPendingOnExit {
 public:
  explicit ClosesPendingOnExit(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
  // A copy would close the table when it died, while the reader still ran.
  ClosesPendingOnExit(const ClosesPendingOnExit&) = delete;
  ClosesPendingOnExit& operator=(const ClosesPendingOnExit&) = delete;
  ~ClosesPendingOnExit() { pending_->close(); }

 private:
  std::shared_ptr<Pending> pending_;
};

// The end of the stream is an outcome of its own, not an error, so that the reader can stop
// without a warning.
enum class Filled : std::uint8_t { whole, stream_ended };

asio::awaitable<std::expected<Filled, IoError>> read_exactly(qv_ipc::IpcStream& stream,
                                                             std::span<std::uint8_t> buffer) {
  std::error_code error;
  co_await asio::async_read(stream.socket().socket, asio::buffer(buffer.data(), buffer.size()),
                            asio::redirect_error(asio::use_awaitable, error));
  // This covers an end in the middle of the buffer as well: if the peer closes after 4 bytes of a
  // 10-byte body, the result is stream_ended and the partial frame is dropped.
  if (error == asio::error::eof)
    co_return Filled::stream_ended;
  if (error)
    co_return std::unexpected(IoError::from_os(error));
  co_return Filled::whole;
}

// Why reading stopped; nothing when the stream simply ended.
asio::awaitable<std::optional<IoError>> route_until_the_end(qv_ipc::IpcStream& stream,
                                                            Pending& pending,
                                                            const Subscriptions& subscriptions) {
  const qv_ssz::FrameFormat format{.order = qv_ssz::ByteOrder::little_endian,
                                   .max_body_size = kMaxReplyBodyBytes};
  std::array<std::uint8_t, qv_ssz::frame_header_size> header{};
  while (true) {
    auto filled = co_await read_exactly(stream, header);
    if (!filled)
      co_return std::move(filled).error();
    if (*filled == Filled::stream_ended)
      co_return std::nullopt;
    // The size limit is applied here, before the body is allocated from a length the peer chose.
    const auto length = qv_ssz::decode_frame_header(header, format);
    if (!length)
      co_return IoError(IoErrorKind::InvalidData, qv_ssz::to_string(length.error()));

    qv_ssz::Bytes body(*length);
    filled = co_await read_exactly(stream, body);
    if (!filled)
      co_return std::move(filled).error();
    if (*filled == Filled::stream_ended)
      co_return std::nullopt;
    auto response = ControlResponse::from_ssz_bytes(body);
    if (!response)
      co_return IoError(IoErrorKind::InvalidData, qv_ssz::to_string(response.error()));
    route_response(*std::move(response), pending, subscriptions);
  }
}

}  // namespace

asio::awaitable<void> read_replies(std::shared_ptr<qv_ipc::IpcStream> stream,
                                   std::shared_ptr<Pending> pending,
                                   std::shared_ptr<const Subscriptions> subscriptions) {
  const ClosesPendingOnExit closes_pending(pending);
  const auto failure = co_await route_until_the_end(*stream, *pending, *subscriptions);
  if (failure) {
    QV_WARN(kTraceTarget, "RpcTaskManager reader: stream read error",
            {"err", failure->to_string()});
  }
}

}  // namespace qv_server::rpc::client
