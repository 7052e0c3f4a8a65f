#include "qv_fs_snapshots_daemon/server/handle_client.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <variant>
#include <vector>

#include "body_buffer.hpp"
#include "log_targets.hpp"
#include "operations/blocking_task.hpp"
#include "qv_base/io_error.hpp"
#include "qv_fs_snapshots_daemon/daemon_frame.hpp"
#include "qv_platform/close_without_waiting.hpp"
#include "qv_platform/exec_limits.hpp"
#include "qv_platform/parked_descriptors.hpp"
#include "qv_platform/peer.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_platform/thread_priority.hpp"
#include "qv_ssz/frame.hpp"
#include "qv_trace/trace.hpp"
#include "request_bounds.hpp"
#include "take_what_is_left.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;
using Served = std::expected<void, qv_base::ErrorChain>;

// The text of a failed read or write as the client task logs it.
std::string io_failure_text(std::error_code error) {
  if (error == asio::error::eof)
    return "early eof";
  return qv_base::os_error_text(error);
}

// Runs `operation` unless the token is cancelled first: its result, or
// nothing when shutdown won.
template <class T>
asio::awaitable<std::optional<T>> unless_shutdown(asio::awaitable<T> operation,
                                                  const ShutdownToken& token) {
  auto outcome = co_await (std::move(operation) || token.cancelled());
  if (outcome.index() == 1)
    co_return std::nullopt;
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<std::error_code> read_exactly(stream_protocol::socket& stream,
                                              std::span<std::uint8_t> into) {
  std::error_code error;
  co_await asio::async_read(stream, asio::buffer(into.data(), into.size()),
                            asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

asio::awaitable<std::error_code> wait_readable(stream_protocol::socket& stream) {
  std::error_code error;
  co_await stream.async_wait(stream_protocol::socket::wait_read,
                             asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

asio::awaitable<std::error_code> write_frame(stream_protocol::socket& stream,
                                             std::span<const std::uint8_t> header,
                                             std::span<const std::uint8_t> body) {
  const std::array buffers{asio::buffer(header.data(), header.size()),
                           asio::buffer(body.data(), body.size())};
  std::error_code error;
  co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

void log_cancelled(std::string_view message, std::string_view session_id) {
  QV_DEBUG(log_targets::kServer, message, {"operation", "handle_client_cancelled"},
           {"session_id", session_id});
}

std::optional<PeerCredentials> peer_of(const stream_protocol::socket& stream,
                                       std::string_view session_id) {
  auto peer =
      qv_platform::peer::getpeereid(const_cast<stream_protocol::socket&>(stream).native_handle());
  if (!peer) {
    QV_WARN(log_targets::kServer,
            "Failed to read peer credentials via getpeereid; refusing to authorize uid "
            "escalation later",
            {"operation", "handle_client_peer_cred_failed"}, {"session_id", session_id},
            {"error", qv_base::os_error_text(peer.error())});
    return std::nullopt;
  }
  QV_DEBUG(log_targets::kServer, "Captured peer credentials from socket",
           {"operation", "handle_client_peer_cred"}, {"session_id", session_id},
           {"peer_uid", peer->effective_uid}, {"peer_gid", peer->effective_gid});
  return *peer;
}

// What the first receive brought: bytes, descriptors, or the end of the
// connection (an error, or nullopt when shutdown came first).
struct FirstReceive {
  std::vector<std::uint8_t> bytes;
  std::vector<qv_base::UniqueFd> descriptors;
};

asio::awaitable<std::optional<std::expected<FirstReceive, qv_base::ErrorChain>>> receive_first(
    stream_protocol::socket& stream, const ShutdownToken& token, const ClientReceiveLimits& limits,
    const ClosingShare& share, std::string_view session_id) {
  for (;;) {
    auto ready = co_await unless_shutdown(wait_readable(stream), token);
    if (!ready) {
      log_cancelled("Cancelled idle client while awaiting request data", session_id);
      co_return std::nullopt;
    }
    if (*ready)
      co_return std::unexpected(qv_base::ErrorChain::from_os(
          "failed waiting for daemon client request readiness", *ready));
    if (!co_await wait_for_room(share, token, session_id)) {
      log_cancelled("Cancelled held-back client while awaiting request data", session_id);
      co_return std::nullopt;
    }
    // Made only once there is something to receive: an idle connection
    // holds no buffer.
    std::vector<char> buffer(limits.first_receive_bytes, '\0');
    auto received =
        qv_platform::receive_with_rights(stream.native_handle(), buffer, limits.max_descriptors);
    if (!received) {
      if (received.error() == std::errc::operation_would_block ||
          received.error() == std::errc::resource_unavailable_try_again)
        continue;
      co_return std::unexpected(qv_base::ErrorChain::from_os(
          "failed to receive daemon client request", received.error()));
    }
    FirstReceive first;
    first.bytes.assign(buffer.begin(),
                       buffer.begin() + static_cast<std::ptrdiff_t>(received->byte_count));
    first.descriptors = std::move(received->descriptors);
    co_return first;
  }
}

// Fills `body` from `stream`, at most `step` bytes a turn: each turn of
// the event loop costs one bounded receive whatever length was announced,
// and the body takes memory only as its bytes arrive. Descriptors sent
// along with these bytes are not the request's: they are received, so that
// they close at once, and dropped, counting on `share` until closed;
// nothing is read while it is full. Nothing when shutdown came first;
// otherwise the read's error, if any.
asio::awaitable<std::optional<std::error_code>> read_body(
    stream_protocol::socket& stream, BodyBuffer& body, const ClientReceiveLimits& limits,
    const ClosingShare& share, const ShutdownToken& token, std::string_view session_id) {
  std::error_code error;
  stream.non_blocking(true, error);
  if (error)
    co_return error;
  while (!body.full()) {
    auto ready = co_await unless_shutdown(wait_readable(stream), token);
    if (!ready)
      co_return std::nullopt;
    if (*ready)
      co_return *ready;
    if (!co_await wait_for_room(share, token, session_id))
      co_return std::nullopt;
    const std::span<std::uint8_t> into = body.unfilled(limits.body_step);
    auto received = qv_platform::receive_with_rights(
        stream.native_handle(), std::span(reinterpret_cast<char*>(into.data()), into.size()),
        limits.max_descriptors);
    if (received) {
      body.filled_by(received->byte_count);
      qv_platform::close_without_waiting(received->descriptors, share.tally);
      if (received->byte_count == 0)
        co_return std::error_code(asio::error::eof);
    } else if (received.error() != std::errc::resource_unavailable_try_again &&
               received.error() != std::errc::operation_would_block) {
      co_return received.error();
    }
  }
  co_return std::error_code{};
}

// Whether `bytes` hold a whole request frame, header and body: if not, the
// rest is awaited from the peer.
bool holds_whole_frame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < qv_ssz::frame_header_size)
    return false;
  const auto length = qv_ssz::decode_frame_header(bytes.first<qv_ssz::frame_header_size>(),
                                                  types::kDaemonRequestFrameFormat);
  return !length || bytes.size() - qv_ssz::frame_header_size >= *length;
}

// The longest body read on the event loop itself: most requests are a few
// hundred bytes, and a thread of their own would cost them more than their
// decode.
constexpr std::size_t kDecodedOnTheLoop = 64 * 1024;

// A request refused by what its bytes hold before it was decoded.
struct RefusedUndecoded {
  std::string reason;
};

// What a body became: the request, or its refusal.
using ReadRequest = std::variant<types::Request, RefusedUndecoded>;
using DecodedRequest = std::expected<ReadRequest, qv_base::ErrorChain>;

DecodedRequest read_request(std::span<const std::uint8_t> body) {
  // Judged before it is decoded: a launch's argv may be millions of empty
  // strings, which its decode would make into as many items only for the
  // launch to be refused for their count.
  if (auto refusal = refusal_before_decoding(body, qv_platform::exec_limits()))
    return RefusedUndecoded{*std::move(refusal)};
  auto request = types::from_ssz_bytes<types::Request>(body);
  if (!request)
    return std::unexpected(
        qv_base::ErrorChain("SSZ decode error: " + qv_ssz::to_string(request.error())));
  return *std::move(request);
}

// Judges and decodes `body`, on a thread of its own when it is long: even
// judged, a frame's decode costs in proportion to its items, and that cost
// must hold the connection that sent it, not the event loop every other
// connection is served by. The body goes with it, so that its pages go
// back to the system there too.
asio::awaitable<DecodedRequest> read_off_the_loop(BodyBuffer body) {
  if (body.length() <= kDecodedOnTheLoop)
    co_return read_request(body.bytes());
  auto read = co_await operations::run_blocking_task<DecodedRequest>([&body] {
    qv_platform::give_way_to_other_threads();
    const BodyBuffer judged = std::move(body);
    return read_request(judged.bytes());
  });
  if (!read)
    co_return std::unexpected(std::move(read).error());
  co_return *std::move(read);
}

// A long body's request, with the share of its user's body budget that
// holds it. The share is kept until the request is answered: what the body
// decoded into lives as long, and is of its size.
struct HeldRequest {
  DecodedRequest read;
  BodyBudget::Share share;
};

// The body of `length` bytes that began with `start`, read in full while
// `uid`'s share of the body budget holds it, then judged and decoded:
// nothing when shutdown came first, else what it became or why it could
// not be read, with the share.
asio::awaitable<std::optional<HeldRequest>> read_long_body(
    stream_protocol::socket& stream, qv_ssz::ByteView start, std::size_t length,
    BodyBudget::PeerUid uid, const ClientReceiveLimits& limits, const BodyBudget& budget,
    const ClosingShare& closing, qv_platform::HostCalls& host, const ShutdownToken& token,
    std::string_view session_id) {
  // Waited for before a byte more is read: the peer's bytes stay in its
  // own socket meanwhile.
  auto share = co_await unless_shutdown(budget.take(uid, length), token);
  if (!share || !*share)
    co_return std::nullopt;
  auto body = BodyBuffer::of_length(host, length);
  if (!body) {
    co_return HeldRequest{.read = std::unexpected(qv_base::ErrorChain(
                              "failed to hold a request body of " + std::to_string(length) +
                              " bytes: " + body.error().text())),
                          .share = *std::move(*share)};
  }
  body->append(start);
  auto read = co_await read_body(stream, *body, limits, closing, token, session_id);
  if (!read)
    co_return std::nullopt;
  if (*read) {
    co_return HeldRequest{.read = std::unexpected(qv_base::ErrorChain(io_failure_text(*read))),
                          .share = *std::move(*share)};
  }
  // Awaited on its own: g++ 12 destroys what an awaited operand of a braced
  // initializer made twice.
  DecodedRequest decoded = co_await read_off_the_loop(*std::move(body));
  co_return HeldRequest{.read = std::move(decoded), .share = *std::move(*share)};
}

// One connection's request read, run and answered.
asio::awaitable<Served> serve_request(stream_protocol::socket& stream,
                                      std::shared_ptr<DaemonState> state,
                                      ActiveSessionsHandle active_sessions,
                                      const ShutdownToken& shutdown_token, const BodyBudget& budget,
                                      const ClientReceiveLimits& limits, const ClosingShare& share,
                                      const std::string& session_id) {
  const auto peer = peer_of(stream, session_id);

  ReceivedFdGuard received_fds(share.tally);
  auto first = co_await receive_first(stream, shutdown_token, limits, share, session_id);
  if (!first)
    co_return Served{};
  if (!*first)
    co_return std::unexpected(first->error());
  received_fds.append((*first)->descriptors);
  received_fds.keep_first(limits.kept_descriptors);
  std::vector<std::uint8_t> bytes = std::move((*first)->bytes);
  // While the rest of the frame is awaited, for as long as the peer likes,
  // the descriptors kept for its request wait in flight, out of the table:
  // a launch forked meanwhile for anyone else would inherit them, and its
  // exec would close its copies, waiting on whatever the peer's own file
  // system makes a close wait on. Parked, no fork can copy them, at the
  // cost of a socket pair and a close, and only for the few requests whose
  // frame is not whole at once; forking launches from a process that never
  // holds a peer's descriptor would move every launch's setup there.
  std::optional<qv_platform::ParkedDescriptors> parked;
  if (received_fds.size() > 0 && !holds_whole_frame(bytes)) {
    std::vector<qv_base::UniqueFd> kept = received_fds.take_all();
    auto set_aside = qv_platform::ParkedDescriptors::park(kept, share.tally);
    if (!set_aside) {
      received_fds.append(kept);
      co_return std::unexpected(qv_base::ErrorChain::from_os(
          "failed to set aside the descriptors sent with a daemon client request",
          set_aside.error()));
    }
    parked = *std::move(set_aside);
  }

  QV_DEBUG(log_targets::kServer, "Reading request from client",
           {"operation", "handle_client_read_request"}, {"session_id", session_id});
  if (bytes.size() < qv_ssz::frame_header_size) {
    const std::size_t have = bytes.size();
    bytes.resize(qv_ssz::frame_header_size);
    auto read = co_await unless_shutdown(read_exactly(stream, std::span(bytes).subspan(have)),
                                         shutdown_token);
    if (!read) {
      log_cancelled("Cancelled idle client while reading request header", session_id);
      co_return Served{};
    }
    if (*read)
      co_return std::unexpected(io_failure_text(*read));
  }
  const auto length =
      qv_ssz::decode_frame_header(std::span<const std::uint8_t, qv_ssz::frame_header_size>(
                                      bytes.data(), qv_ssz::frame_header_size),
                                  types::kDaemonRequestFrameFormat);
  if (!length)
    co_return std::unexpected(qv_ssz::to_string(length.error()));

  if (*length == 0) {
    QV_DEBUG(log_targets::kServer, "Client disconnected without sending data",
             {"operation", "handle_client_client_disconnected"}, {"session_id", session_id});
    co_return Served{};
  }
  const auto start = qv_ssz::ByteView(bytes).subspan(qv_ssz::frame_header_size);
  std::optional<DecodedRequest> read;
  // Held until the reply is written, when the body was long.
  std::optional<BodyBudget::Share> body_share;
  if (start.size() >= *length) {
    // Bytes after the first frame are not ours to read.
    read = read_request(start.first(*length));
  } else {
    auto held = co_await read_long_body(
        stream, start, *length, peer ? BodyBudget::PeerUid(peer->effective_uid) : std::nullopt,
        limits, budget, share, state->options().runner.host(), shutdown_token, session_id);
    if (!held) {
      log_cancelled("Cancelled idle client while reading request body", session_id);
      co_return Served{};
    }
    read = std::move(held->read);
    body_share = std::move(held->share);
  }
  QV_DEBUG(log_targets::kServer, "Received binary SSZ request",
           {"operation", "handle_client_request_received"}, {"session_id", session_id},
           {"bytes_read", *length});
  if (!*read)
    co_return std::unexpected(std::move(*read).error());
  types::Response response;
  if (auto* refused = std::get_if<RefusedUndecoded>(&**read)) {
    QV_WARN(log_targets::kServer, "Refused a request before decoding it",
            {"operation", "handle_client_request_refused"}, {"session_id", session_id},
            {"peer_uid", peer ? std::to_string(peer->effective_uid) : std::string("none")},
            {"reason", refused->reason});
    received_fds.close_all();
    response = types::error_reply(refused->reason);
  } else {
    QV_DEBUG(log_targets::kServer, "Request parsed successfully",
             {"operation", "handle_client_request_parsed"});
    QV_DEBUG(log_targets::kServer, "Processing request through daemon state",
             {"operation", "handle_client_process_request"});
    if (parked) {
      auto taken = parked->take();
      if (!taken)
        co_return std::unexpected(qv_base::ErrorChain::from_os(
            "failed to take back the descriptors sent with a daemon client request",
            taken.error()));
      received_fds.append(*taken);
    }
    response = co_await state->process_request_owned(std::get<types::Request>(*std::move(*read)),
                                                     session_id, std::move(received_fds), peer,
                                                     std::move(active_sessions));
  }
  QV_DEBUG(log_targets::kServer, "Request processed successfully",
           {"operation", "handle_client_request_processed"});

  QV_DEBUG(log_targets::kServer, "Encoding response as SSZ bytes",
           {"operation", "handle_client_encode_response"});
  const qv_ssz::Bytes encoded = types::as_ssz_bytes(response);
  const auto header =
      qv_ssz::encode_frame_header(encoded.size(), types::kDaemonReplyFrameFormat.order);
  QV_DEBUG(log_targets::kServer, "Response encoded as binary SSZ",
           {"operation", "handle_client_response_encoded"}, {"response_len", encoded.size()});
  QV_DEBUG(log_targets::kServer, "Writing response to client",
           {"operation", "handle_client_write_response"});
  auto written = co_await unless_shutdown(write_frame(stream, header, encoded), shutdown_token);
  if (!written) {
    QV_DEBUG(log_targets::kServer, "Skipped response write during daemon shutdown",
             {"operation", "handle_client_cancelled"});
    co_return Served{};
  }
  if (*written)
    co_return std::unexpected(*written == asio::error::eof ? std::string("write zero")
                                                           : io_failure_text(*written));
  QV_DEBUG(log_targets::kServer, "Response sent to client successfully",
           {"operation", "handle_client_response_sent"},
           {"bytes_written", encoded.size() + qv_ssz::frame_header_size});
  QV_DEBUG(log_targets::kServer, "Handled client request successfully",
           {"operation", "handle_client"});
  co_return Served{};
}

}  // namespace

std::string next_session_id() {
  // One counter for the whole process: ids stay unique across servers.
  static std::atomic<std::uint64_t> counter{0};
  return "corr-" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

asio::awaitable<Served> handle_client(stream_protocol::socket stream,
                                      std::shared_ptr<DaemonState> state,
                                      ActiveSessionsHandle active_sessions,
                                      ShutdownToken shutdown_token, BodyBudget budget,
                                      ClientReceiveLimits limits, ClosingShare share) {
  // However the connection ends, what its peer left queued does not close
  // with it on this thread: taken in turn when it ends as served, as far as
  // its share allows when it is cut short.
  const WhatIsLeftTaken on_close(stream, share);
  const std::string session_id = next_session_id();
  QV_INFO(log_targets::kServer,
          std::string("@SESSION_ID_LOGGING: qv-fs-snapshots-daemon generated session_id=")
              .append(session_id));
  QV_DEBUG(log_targets::kServer, "Handling new client connection", {"operation", "handle_client"},
           {"session_id", session_id});
  Served served = co_await serve_request(stream, std::move(state), std::move(active_sessions),
                                         shutdown_token, budget, limits, share, session_id);
  co_await take_what_is_left_in_turn(stream, share, shutdown_token, session_id);
  co_return served;
}

asio::awaitable<Served> handle_client(stream_protocol::socket stream,
                                      std::shared_ptr<DaemonState> state,
                                      ActiveSessionsHandle active_sessions,
                                      ShutdownToken shutdown_token, BodyBudget budget,
                                      ClientReceiveLimits limits) {
  return handle_client(std::move(stream), std::move(state), std::move(active_sessions),
                       std::move(shutdown_token), std::move(budget), limits, ClosingShare{});
}

}  // namespace qv_fs_snapshots_daemon::server
