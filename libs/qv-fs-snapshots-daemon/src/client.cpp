#include "qv_fs_snapshots_daemon/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <system_error>

#include "qv_base/utf8.hpp"
#include "qv_domain_types/workspace.hpp"
#include "qv_fs_snapshots_daemon/daemon_frame.hpp"

namespace qv_fs_snapshots_daemon::client {
namespace {

using asio::local::stream_protocol;

// More than any reply to a Ping takes: a listener that announces a larger
// one is not the daemon, and nothing is allocated for it.
constexpr std::size_t kMaxPingReply = 256;

asio::awaitable<void> exchange_ping(stream_protocol::endpoint endpoint, bool& answered) {
  stream_protocol::socket socket(co_await asio::this_coro::executor);
  std::error_code error;
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
  if (error)
    co_return;
  const auto frame =
      qv_ssz::encode_frame(types::as_ssz_bytes(types::Request{types::request::Ping{}}),
                           types::kDaemonRequestFrameFormat.order);
  co_await asio::async_write(socket, asio::buffer(frame),
                             asio::redirect_error(asio::use_awaitable, error));
  if (error)
    co_return;
  std::array<std::uint8_t, qv_ssz::frame_header_size> header{};
  co_await asio::async_read(socket, asio::buffer(header),
                            asio::redirect_error(asio::use_awaitable, error));
  if (error)
    co_return;
  const auto length = qv_ssz::decode_frame_header(header, types::kDaemonReplyFrameFormat);
  if (!length || *length > kMaxPingReply)
    co_return;
  qv_ssz::Bytes body(*length);
  co_await asio::async_read(socket, asio::buffer(body),
                            asio::redirect_error(asio::use_awaitable, error));
  if (error)
    co_return;
  const auto reply = types::from_ssz_bytes<types::Response>(body);
  answered = reply && *reply == types::success_reply();
}

}  // namespace

std::string get_default_socket_path() {
  return qv_base::utf8_lossy(qv_domain_types::workspace::get_default_socket_path().native());
}

bool daemon_answers_ping(const std::filesystem::path& socket_path,
                         std::chrono::milliseconds timeout) {
  bool answered = false;
  try {
    asio::io_context io;
    asio::co_spawn(io, exchange_ping(stream_protocol::endpoint(socket_path.string()), answered),
                   asio::detached);
    // What is still pending when the time is up is dropped with `io`.
    io.run_for(timeout);
  } catch (const std::system_error&) {
    // A path too long for a socket address reaches no daemon.
    return false;
  }
  return answered;
}

}  // namespace qv_fs_snapshots_daemon::client
