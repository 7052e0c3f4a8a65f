#pragma once
// What the tests of the daemon's serving modes share: request and reply
// frames as bytes, a blocking client of the daemon's socket, signals sent to
// this process, and questions about the captured log.

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"
#include "qv_ssz/bytes.hpp"
#include "qv_ssz/frame.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_trace/capture.hpp"

namespace qv_fs_snapshots_daemon::testing {

inline std::string frame_of_body(const qv_ssz::Bytes& body) {
  const auto frame = qv_ssz::encode_frame(body, qv_ssz::ByteOrder::big_endian);
  return {frame.begin(), frame.end()};
}

inline std::string request_frame(const types::Request& request) {
  return frame_of_body(types::as_ssz_bytes(request));
}

inline std::string reply_frame(const types::Response& response) {
  return frame_of_body(types::as_ssz_bytes(response));
}

// The reply a frame carries; an ErrorText naming the fault when it carries
// none, so a test that compares replies shows what came instead.
inline types::Response reply_in(const std::string& frame) {
  if (frame.size() < qv_ssz::frame_header_size)
    return types::error_reply("<no reply frame: " + frame + ">");
  const qv_ssz::ByteView body(
      reinterpret_cast<const std::uint8_t*>(frame.data()) + qv_ssz::frame_header_size,
      frame.size() - qv_ssz::frame_header_size);
  auto reply = types::from_ssz_bytes<types::Response>(body);
  return reply ? *std::move(reply) : types::error_reply("<undecodable reply frame>");
}

// A 4-byte big-endian length prefix alone.
inline std::string length_prefix(std::uint32_t length) {
  const auto header = qv_ssz::encode_frame_header(length, qv_ssz::ByteOrder::big_endian);
  return {header.begin(), header.end()};
}

// SIGINT, SIGTERM or SIGHUP to this process, as a supervisor would send it.
inline void send_to_self(int signal) {
  ASSERT_EQ(::kill(::getpid(), signal), 0);
}

// A client of the daemon's socket that blocks, with a generous bound on
// every read so a daemon that never answers fails the test, not hangs it.
class BlockingClient {
 public:
  explicit BlockingClient(const std::filesystem::path& socket_path)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      throw std::runtime_error("connect " + socket_path.string() + ": " + std::strerror(errno));
    const timeval bound{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  }

  void send(std::string_view bytes) const {
    if (::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("send");
  }

  // Everything the daemon wrote until it closed the connection.
  [[nodiscard]] std::string read_to_end() const {
    std::string out;
    std::array<char, 4096> chunk{};
    for (ssize_t count; (count = ::read(fd_.get(), chunk.data(), chunk.size())) > 0;)
      out.append(chunk.data(), static_cast<std::size_t>(count));
    return out;
  }

  // One request, and everything that came back for it.
  [[nodiscard]] std::string exchange(const types::Request& request) const {
    send(request_frame(request));
    return read_to_end();
  }

 private:
  qv_base::UniqueFd fd_;
};

inline std::size_t count_events(const qv_trace::CaptureSubscriber& capture,
                                std::string_view message) {
  const auto events = capture.events();
  return static_cast<std::size_t>(std::ranges::count_if(
      events, [&](const qv_trace::CapturedEvent& event) { return event.message == message; }));
}

inline std::optional<qv_trace::CapturedEvent> find_event(const qv_trace::CaptureSubscriber& capture,
                                                         std::string_view message) {
  for (auto& event : capture.events()) {
    if (event.message == message)
      return event;
  }
  return std::nullopt;
}

// For events the runtime thread logs while a client thread waits on them.
[[nodiscard]] inline bool logged_eventually(const qv_trace::CaptureSubscriber& capture,
                                            std::string_view message, std::size_t times = 1) {
  return qv_testkit::eventually([&] { return count_events(capture, message) >= times; },
                                std::chrono::seconds(60));
}

}  // namespace qv_fs_snapshots_daemon::testing
