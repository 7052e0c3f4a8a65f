/*
 * Carries bytes over an asio local stream socket and turns asio's error codes into std::expected.
 * The read and the two partial writes make one asio call each and report its count, which may be
 * short; write_all repeats until every byte is out. The stream owns its socket through a
 * unique_ptr, so a moved-from stream has none and may only be destroyed or assigned to.
 */
#include "qv_ipc/ipc_stream.hpp"

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <vector>

#include "qv_ipc/ipc_stream_socket.hpp"

namespace qv_ipc {
namespace {

template <class T>
std::expected<T, std::error_code> result_of(T value, const std::error_code& error) {
  if (error)
    return std::unexpected(error);
  return value;
}

}  // namespace

// The special members are defined here, where Socket is a complete type, because the unique_ptr
// needs that to delete it.
IpcStream::IpcStream(std::unique_ptr<Socket> socket) noexcept : socket_(std::move(socket)) {}
IpcStream::IpcStream(IpcStream&&) noexcept = default;
IpcStream& IpcStream::operator=(IpcStream&&) noexcept = default;
IpcStream::~IpcStream() = default;

asio::awaitable<std::expected<std::size_t, std::error_code>> IpcStream::read(
    std::span<std::uint8_t> buffer) {
  std::error_code error;
  const std::size_t count = co_await socket_->socket.async_read_some(
      asio::buffer(buffer.data(), buffer.size()), asio::redirect_error(asio::use_awaitable, error));
  // asio reports the peer's close as an error; callers get a count of 0 instead. A zero-length
  // buffer gives 0 too, so only a read into a non-empty one can detect the end.
  if (error == asio::error::eof)
    co_return 0;
  co_return result_of(count, error);
}

asio::awaitable<std::expected<std::size_t, std::error_code>> IpcStream::write(
    std::span<const std::uint8_t> bytes) {
  std::error_code error;
  const std::size_t count = co_await socket_->socket.async_write_some(
      asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, error));
  co_return result_of(count, error);
}

asio::awaitable<std::expected<std::size_t, std::error_code>> IpcStream::write_vectored(
    std::span<const std::span<const std::uint8_t>> buffers) {
  // These entries hold pointers and sizes, not bytes, so the caller's buffers must stay alive
  // until the await ends.
  std::vector<asio::const_buffer> gathered;
  gathered.reserve(buffers.size());
  for (const auto& buffer : buffers)
    gathered.emplace_back(buffer.data(), buffer.size());
  std::error_code error;
  const std::size_t count = co_await socket_->socket.async_write_some(
      gathered, asio::redirect_error(asio::use_awaitable, error));
  co_return result_of(count, error);
}

asio::awaitable<std::expected<void, std::error_code>> IpcStream::write_all(
    std::span<const std::uint8_t> bytes) {
  std::error_code error;
  co_await asio::async_write(socket_->socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, error));
  // Part of the bytes may have gone out before the error, and how many is not reported, so sending
  // the whole span again could repeat some.
  if (error)
    co_return std::unexpected(error);
  co_return std::expected<void, std::error_code>{};
}

asio::awaitable<std::expected<void, std::error_code>> IpcStream::flush() {
  co_return std::expected<void, std::error_code>{};
}

// Ends only the sending side: the peer sees end of file after the bytes already written, and
// read() can still be used.
std::expected<void, std::error_code> IpcStream::shutdown() {
  std::error_code error;
  socket_->socket.shutdown(asio::socket_base::shutdown_send, error);
  if (error)
    return std::unexpected(error);
  return {};
}

int IpcStream::native_handle() const {
  return socket_->socket.native_handle();
}

}  // namespace qv_ipc
