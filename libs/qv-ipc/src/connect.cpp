#include "qv_ipc/connect.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>

#include "qv_base/unique_fd.hpp"
#include "qv_ipc/ipc_stream_socket.hpp"
#include "qv_ipc/peer.hpp"
#include "qv_ipc/socket_address.hpp"

namespace qv_ipc {
namespace {

qv_base::IoError last_os_error() {
  return qv_base::IoError::from_os({errno, std::system_category()});
}

// Steps 2 to 4: the connected socket, registered with the coroutine's executor.
asio::awaitable<std::expected<std::unique_ptr<IpcStream::Socket>, qv_base::IoError>> connect_socket(
    const UnixSocketAddress& address) {
  qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd)
    co_return std::unexpected(last_os_error());
  bool pending = false;
  if (::connect(fd.get(), address.data(), address.length) != 0) {
    // Only a connection in progress is waited for; EAGAIN from a listener
    // whose queue is full is a failure like any other.
    if (errno != EINPROGRESS)
      co_return std::unexpected(last_os_error());
    pending = true;
  }

  const auto executor = co_await asio::this_coro::executor;
  std::error_code error;
  auto socket = std::make_unique<IpcStream::Socket>(
      IpcStream::Socket{asio::local::stream_protocol::socket(executor)});
  socket->socket.assign(asio::local::stream_protocol(), fd.get(), error);
  if (error)
    co_return std::unexpected(qv_base::IoError::from_os(error));
  (void)fd.release();  // the asio socket owns it now

  if (pending) {
    co_await socket->socket.async_wait(asio::socket_base::wait_write,
                                       asio::redirect_error(asio::use_awaitable, error));
    if (error)
      co_return std::unexpected(qv_base::IoError::from_os(error));
  }
  int pending_error = 0;
  socklen_t length = sizeof pending_error;
  if (::getsockopt(socket->socket.native_handle(), SOL_SOCKET, SO_ERROR, &pending_error, &length) !=
      0) {
    co_return std::unexpected(last_os_error());
  }
  if (pending_error != 0)
    co_return std::unexpected(qv_base::IoError::from_os({pending_error, std::system_category()}));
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
  const auto trusted = peer::PeerProcess::of_unix_stream(stream).trusted_listener(sandbox);
  if (!trusted) {
    co_return std::unexpected(
        qv_base::IoError(qv_base::IoErrorKind::PermissionDenied,
                         "refusing the listener at " + path.string() + ": " + trusted.error()));
  }
  co_return stream;
}

}  // namespace qv_ipc
