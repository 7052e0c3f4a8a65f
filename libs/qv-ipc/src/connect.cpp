/*
 * Connects to a Unix-domain socket and hands back a stream only if the listening process passes
 * the peer check. connect_trusted turns the path into an address, awaits connect_socket for a
 * registered asio socket, then asks PeerProcess about the process at the other end. A failed step
 * ends the coroutine with an IoError, and the local that owns the descriptor closes it on the way
 * out.
 */
#include "qv_ipc/connect.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "qv_ipc/ipc_stream_socket.hpp"
#include "qv_ipc/peer.hpp"
#include "qv_ipc/socket_address.hpp"
#include "qv_ipc/unix_connect.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_ipc {
namespace {

// Steps 2 to 4: the connected socket, registered with the coroutine's executor.
asio::awaitable<std::expected<std::unique_ptr<IpcStream::Socket>, qv_base::IoError>> connect_socket(
    const UnixSocketAddress& address) {
  auto started = start_nonblocking_connect(address);
  if (!started)
    co_return std::unexpected(qv_base::IoError::from_os(started.error()));

  const auto executor = co_await asio::this_coro::executor;
  std::error_code error;
  auto socket = std::make_unique<IpcStream::Socket>(
      IpcStream::Socket{asio::local::stream_protocol::socket(executor)});
  // A failed assign does not take the descriptor, so `started` keeps it until success is known;
  // releasing it earlier would leak it on an error here.
  socket->socket.assign(asio::local::stream_protocol(), started->socket.get(), error);
  if (error)
    co_return std::unexpected(qv_base::IoError::from_os(error));
  (void)started->socket.release();  // the asio socket owns it now

  // A connect that finished at once skips the wait. One still in progress has no outcome yet, so
  // its pending error could read as 0 and the connect still fail later.
  if (started->in_progress) {
    co_await socket->socket.async_wait(asio::socket_base::wait_write,
                                       asio::redirect_error(asio::use_awaitable, error));
    if (error)
      co_return std::unexpected(qv_base::IoError::from_os(error));
  }
  const auto pending_error =
      qv_platform::posix_host_calls()->socket_error(socket->socket.native_handle());
  if (!pending_error)
    co_return std::unexpected(
        qv_base::IoError::from_os({pending_error.error().code, std::system_category()}));
  if (*pending_error != 0)
    co_return std::unexpected(qv_base::IoError::from_os({*pending_error, std::system_category()}));
  co_return socket;
}

}  // namespace

asio::awaitable<std::expected<IpcStream, qv_base::IoError>> connect_trusted(
    std::filesystem::path path, const qv_platform::sandbox::Sandbox& sandbox) {
  const auto address = unix_socket_address(path);
  if (!address)
    co_return std::unexpected(address.error());
  auto socket = co_await connect_socket(*address);
  if (!socket)
    co_return std::unexpected(socket.error());

  IpcStream stream(*std::move(socket));
  // Runs before the caller gets the stream, so nothing is sent to a listener that is then refused.
  const auto trusted = peer::PeerProcess::of_unix_stream(stream).trusted_listener(sandbox);
  if (!trusted) {
    co_return std::unexpected(qv_base::IoError(
        qv_base::IoErrorKind::PermissionDenied,
        "refusing the listener at " + path.string() + ": " + trusted.error().text()));
  }
  co_return stream;
}

}  // namespace qv_ipc
