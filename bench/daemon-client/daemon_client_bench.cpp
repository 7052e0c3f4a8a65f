// Every agent session a launch opens costs one register_external_session
// round trip through RpcTaskManager. Each iteration times a batch of them
// against the fake daemon served in process (the same wire: frames decoded
// and replies built on the other end of a socket pair), and a batch of raw
// blocking round trips that echo a frame of the same size over another socket
// pair; `x_raw_echo` is the ratio of the two times.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "fake_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_ipc/ipc_stream_socket.hpp"
#include "qv_server/rpc/client.hpp"
#include "qv_ssz/frame.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qv_server::rpc::client::RpcTaskManager;

constexpr int kRoundTripsPerBatch = 200;

struct SocketPair {
  qv_base::UniqueFd near;
  qv_base::UniqueFd far;
};

SocketPair socket_pair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw std::runtime_error("socketpair failed");
  return {qv_base::UniqueFd(ends[0]), qv_base::UniqueFd(ends[1])};
}

qv_server::rpc::client::task_manager::AgentChoice agent() {
  qv_server::rpc::client::task_manager::AgentChoice choice;
  choice.agent.software = qv_domain_types::agent::AgentSoftware::Claude;
  choice.model = "sonnet";
  return choice;
}

// The size of the request frame the round trips send.
std::size_t register_request_frame_size() {
  const auto agent_json = qv_domain_types::agent::write_agent_choice(agent());
  const qv_server::rpc::client::ControlRequest request{
      qv_server::rpc::client::ControlRequest::RegisterExternalSession{{
          .request_id = 1,
          .session_id = "session-0123456789",
          .reserved = 0,
          .multiplexer = "tmux",
          .window_id = "@12",
          .pane_id = "%34",
          .agent_json = *agent_json,
      }}};
  return request.to_length_prefixed_bytes().size();
}

asio::awaitable<int> register_sessions(const RpcTaskManager& manager, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const auto registered = co_await manager.register_external_session(
        "session-0123456789", 0, "tmux", "@12", "%34", agent());
    failures += registered ? 0 : 1;
  }
  co_return failures;
}

void echo_frames(int fd) {
  while (true) {
    const auto body = qv_ssz::read_frame(fd, qv_ssz::FrameFormat{});
    if (!body || !qv_ssz::write_frame(fd, *body, qv_ssz::FrameFormat{}))
      return;
  }
}

void BM_RegisterExternalSessionRoundTrip(benchmark::State& state) {
  // The task manager's side: the fake daemon on a thread, the client on an
  // io_context driven by this thread.
  auto daemon_sockets = socket_pair();
  std::thread daemon([fd = daemon_sockets.far.get()] {
    qv_server::fake_daemon::Script script;
    qv_server::fake_daemon::serve_connection(fd, script, std::nullopt);
  });
  asio::io_context io;
  auto manager =
      RpcTaskManager::connect(qv_ipc::IpcStream(std::make_unique<qv_ipc::IpcStream::Socket>(
          qv_ipc::IpcStream::Socket{asio::local::stream_protocol::socket(
              io, asio::local::stream_protocol(), daemon_sockets.near.release())})));

  // The baseline: blocking echoes of a frame of the request's size.
  auto echo_sockets = socket_pair();
  std::thread echo([fd = echo_sockets.far.get()] { echo_frames(fd); });
  const qv_ssz::Bytes echo_body(register_request_frame_size() - qv_ssz::frame_header_size, 7);

  double rpc_seconds = 0;
  double echo_seconds = 0;
  int failures = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    asio::co_spawn(io, register_sessions(*manager, kRoundTripsPerBatch),
                   [&](std::exception_ptr, int failed) {
                     failures += failed;
                     io.stop();
                   });
    io.restart();
    io.run();
    rpc_seconds += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    for (int i = 0; i < kRoundTripsPerBatch; ++i) {
      if (!qv_ssz::write_frame(echo_sockets.near.get(), echo_body, qv_ssz::FrameFormat{}) ||
          !qv_ssz::read_frame(echo_sockets.near.get(), qv_ssz::FrameFormat{})) {
        state.SkipWithError("the echo failed");
        break;
      }
    }
    echo_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  if (failures > 0)
    state.SkipWithError("a registration failed");

  state.SetItemsProcessed(state.iterations() * kRoundTripsPerBatch);
  state.counters["x_raw_echo"] = rpc_seconds / echo_seconds;
  state.counters["rpc_us_per_round_trip"] =
      1e6 * rpc_seconds / static_cast<double>(state.iterations() * kRoundTripsPerBatch);

  // Ending both far sides ends the fake and the echo.
  ::shutdown(daemon_sockets.far.get(), SHUT_RDWR);
  ::shutdown(echo_sockets.far.get(), SHUT_RDWR);
  daemon.join();
  echo.join();
}
BENCHMARK(BM_RegisterExternalSessionRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
