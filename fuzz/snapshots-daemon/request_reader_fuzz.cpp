// libFuzzer target for the daemon's own request reader over a real socket:
// the first receive, which alone takes passed descriptors, then the body in
// steps as its bytes arrive, each write short. The daemon it serves is
// shutting down, so a request that decodes is answered with a refusal and
// nothing is carried out. Whatever the bytes announce, no allocation may
// outgrow about twice what has arrived plus the first receive's buffer, and
// everything held at once, the decoded request included, stays within a
// small multiple of what arrived.
//
// The first input byte sets the longest write (1 to 255 bytes; 255: no
// limit), the second how many descriptors go with the first write (0 to 3);
// the rest is the stream.
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target qv_snapshots_daemon_reader_fuzz
//   build/fuzz/fuzz/snapshots-daemon/qv_snapshots_daemon_reader_fuzz -max_total_time=300
//
// Inputs may reach 256 KiB unless -max_len says otherwise, past the first
// receive and several body steps.

#include <sanitizer/allocator_interface.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "allocation_watch.hpp"

#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/server/handle_client.hpp"
#include "qv_fs_snapshots_daemon/server/shutdown_token.hpp"

namespace {

using asio::local::stream_protocol;
namespace server = qv_fs_snapshots_daemon::server;

// Beyond twice what arrived: the first receive's buffer, one body step's
// room, and the reader's own small frames.
constexpr std::size_t kSlack = server::ClientReceiveLimits{}.first_receive_bytes + 64 * 1024;
constexpr std::size_t kLivePerByte = 16;
constexpr std::size_t kLiveSlack = 256 * 1024;

// Sends what the socket takes of `bytes` now, with `descriptors` passed
// alongside: the count sent (0 when its buffer is full), or nothing when the
// reader is gone. Never waits: the reader runs on this same thread, so a
// write that waited for it to make room would wait for good.
std::optional<std::size_t> send_some(int fd, std::span<const std::uint8_t> bytes,
                                     std::span<const int> descriptors) {
  iovec data{.iov_base = const_cast<std::uint8_t*>(bytes.data()), .iov_len = bytes.size()};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(3 * sizeof(int))> control{};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (!descriptors.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
    std::memcpy(CMSG_DATA(header), descriptors.data(), descriptors.size() * sizeof(int));
  }
  const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0)
    return static_cast<std::size_t>(sent);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    return 0;
  return std::nullopt;
}

// Writes the stream a piece at a time, letting the reader run between
// pieces, so it meets every short read; then ends the sending direction.
asio::awaitable<void> write_stream(int fd, std::span<const std::uint8_t> bytes, std::size_t longest,
                                   std::size_t descriptors) {
  std::array<int, 3> passed{-1, -1, -1};
  for (std::size_t i = 0; i < descriptors; ++i)
    passed[i] = ::dup(STDIN_FILENO);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t count = std::min(longest, bytes.size() - at);
    qv_fuzz::allocation_watch.arrived = at + count;
    // Until the first bytes are taken, the descriptors wait with them.
    const std::span<const int> with =
        at == 0 ? std::span<const int>(passed.data(), descriptors) : std::span<const int>{};
    const auto sent = send_some(fd, bytes.subspan(at, count), with);
    if (!sent)
      break;  // the reader is gone
    at += *sent;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  for (int fd_passed : passed)
    if (fd_passed >= 0)
      ::close(fd_passed);
  ::shutdown(fd, SHUT_WR);
}

// The daemon state every input is served by: shutting down, so nothing a
// request asks for is carried out.
std::shared_ptr<server::DaemonState> refusing_state() {
  static const std::shared_ptr<server::DaemonState> state = [] {
    auto made = server::DaemonState::new_with_options({});
    made->begin_shutdown();
    return made;
  }();
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qv_fuzz::install_allocation_watch(
      {.slack = kSlack, .live_per_byte = kLivePerByte, .live_slack = kLiveSlack});
  static std::vector<char*> arguments(*argv, *argv + *argc);
  static char longer[] = "-max_len=262144";
  const bool given = std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
    return std::string_view(argument).starts_with("-max_len=");
  });
  if (!given) {
    arguments.push_back(longer);
    *argc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    *argv = arguments.data();
  }
  (void)refusing_state();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::size_t longest = data[0] == 0xFF ? SIZE_MAX : std::size_t{data[0]} + 1;
  const std::size_t descriptors = data[1] % 4;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    std::abort();
  asio::io_context io;
  server::ShutdownToken token(io.get_executor());
  stream_protocol::socket daemon_end(io, stream_protocol(), ends[0]);
  qv_fuzz::start_allocation_watch();
  asio::co_spawn(io,
                 server::handle_client(std::move(daemon_end), refusing_state(), nullptr, token,
                                       server::BodyBudget(server::kBodyBytesPerUid)),
                 asio::detached);
  asio::co_spawn(io, write_stream(ends[1], bytes, longest, descriptors), asio::detached);
  io.run();
  qv_fuzz::stop_allocation_watch();
  ::close(ends[1]);
  return 0;
}
