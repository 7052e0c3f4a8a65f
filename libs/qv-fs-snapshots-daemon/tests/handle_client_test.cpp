/*
 * Drives the daemon's client handler over a real Unix socket in a temporary directory and checks
 * its replies, its errors and that it closes the descriptors it was sent. A test connects a
 * client, which leaves the daemon's end in the fixture, sends its bytes, then runs the handler and
 * reads what it wrote. All of this happens in one thread, so what a client sends ahead has to fit
 * in the socket's buffer, and a read to the end has to wait until the handler has finished.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "qv_fs_snapshots_daemon/daemon_frame.hpp"
#include "qv_fs_snapshots_daemon/server/handle_client.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using asio::local::stream_protocol;
using server::ClientReceiveLimits;
using Served = std::expected<void, qv_base::ErrorChain>;

// Puts a big-endian length before the encoded request: a body of 5 bytes follows the header 00 00
// 00 05.
std::string frame_of(const types::Request& request) {
  const auto body = types::as_ssz_bytes(request);
  const auto frame = qv_ssz::encode_frame(body, qv_ssz::ByteOrder::big_endian);
  return std::string(frame.begin(), frame.end());
}

// A pipe whose write end a test sends to the daemon: once every copy of it
// is closed, the read end sees the end of the stream.
struct SentPipe {
  qv_base::UniqueFd read_end;
  // A test resets this copy after sending it; while it stays open, the read end cannot see the end
  // of the stream.
  qv_base::UniqueFd write_end;

  static SentPipe open() {
    int ends[2];
    // Non-blocking, so a writer still open somewhere reads as such instead
    // of hanging the test.
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    return {qv_base::UniqueFd(ends[0]), qv_base::UniqueFd(ends[1])};
  }
  // True when no process holds the write end any more.
  [[nodiscard]] bool all_writers_closed() const {
    char byte = 0;
    // Only an empty pipe without writers reads as 0. With a writer left, the non-blocking read
    // fails with EAGAIN and gives -1, so the answer is false.
    return ::read(read_end.get(), &byte, 1) == 0;
  }
};

class HandleClientTest : public ::testing::Test {
 protected:
  // Listening from the start lets a client's blocking connect finish in the backlog, before the
  // same thread gets to accept it.
  HandleClientTest() { acceptor_.listen(); }

  // A connected client socket; the daemon's end waits in `accepted_`.
  qv_base::UniqueFd connect_client() {
    qv_base::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path_.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      throw std::runtime_error("connect");
    // The connection is already queued, so this does not block. Emplacing replaces the moved-from
    // socket of an earlier round when a test connects several times.
    accepted_.emplace(acceptor_.accept());
    return client;
  }

  // Runs the handler to its end and returns its result. The accepted socket is moved into it, so
  // each call needs a connect_client before it; the body budget is new for each call.
  Served serve(ClientReceiveLimits limits = {}) {
    return qv_testkit::run_awaitable(
        io_, server::handle_client(std::move(*accepted_), state_, nullptr, token_,
                                   server::BodyBudget(server::kBodyBytesPerUid), limits));
  }

  // The kernel holds its own references to descriptors in flight, so the caller may close its
  // copies as soon as this returns.
  static void send(int fd, std::string_view bytes, std::vector<int> descriptors = {}) {
    ASSERT_EQ(qv_platform::send_with_rights(fd, bytes, descriptors).value(), bytes.size());
  }

  // Everything the daemon wrote before closing.
  static std::string read_to_end(int fd) {
    std::string out;
    std::array<char, 4096> chunk{};
    // A blocking read that ends only at the end of the stream or on an error: called before the
    // handler has closed its end, it would hang.
    for (ssize_t count; (count = ::read(fd, chunk.data(), chunk.size())) > 0;)
      out.append(chunk.data(), static_cast<std::size_t>(count));
    return out;
  }

  // The order matters: the path is built from dir_, and the acceptor, token and accepted socket
  // need io_, which is therefore made first and destroyed last.
  asio::io_context io_;
  qv_testkit::TempDir dir_;
  std::string socket_path_ = (dir_.path() / "daemon.sock").string();
  stream_protocol::acceptor acceptor_{io_, stream_protocol::endpoint(socket_path_)};
  std::optional<stream_protocol::socket> accepted_;
  server::ShutdownToken token_{io_.get_executor()};
  std::shared_ptr<server::DaemonState> state_ = server::DaemonState::new_with_options({});
};

TEST_F(HandleClientTest, ARequestInThreePiecesIsAnsweredAndItsDescriptorsClosed) {
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  const auto client = connect_client();
  const std::string frame = frame_of(types::request::Ping{});
  SentPipe first = SentPipe::open();
  SentPipe later = SentPipe::open();
  // Data that carries descriptors is never merged with the data before it,
  // so the daemon's first receive sees exactly the first two bytes.
  send(client.get(), frame.substr(0, 2), {first.write_end.get()});
  // The second piece completes the four-byte length header, so descriptors arrive both with the
  // first receive and with a later one.
  send(client.get(), frame.substr(2, 2), {later.write_end.get()});
  send(client.get(), frame.substr(4));
  // From here on the daemon's received copies are the only ones that can keep the pipes open.
  first.write_end.reset();
  later.write_end.reset();

  ASSERT_TRUE(serve().has_value());
  const std::string reply = read_to_end(client.get());
  const auto expected = qv_ssz::encode_frame(types::as_ssz_bytes(types::success_reply()),
                                             qv_ssz::ByteOrder::big_endian);
  EXPECT_EQ(reply, std::string(expected.begin(), expected.end()));
  EXPECT_TRUE(first.all_writers_closed());
  EXPECT_TRUE(later.all_writers_closed());

  bool saw_peer = false;
  for (const auto& event : capture.events()) {
    if (event.message == "Captured peer credentials from socket") {
      saw_peer = true;
      // The client socket belongs to this process, so the peer's uid is the test's own.
      EXPECT_EQ(event.field("peer_uid"), std::to_string(::geteuid()));
    }
  }
  EXPECT_TRUE(saw_peer);
}

TEST_F(HandleClientTest, BytesAfterTheFirstFrameAreIgnored) {
  const auto client = connect_client();
  send(client.get(), frame_of(types::request::Ping{}) + "trailing garbage");
  ASSERT_TRUE(serve().has_value());
  const auto reply = types::read_response_frame(client.get());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, types::success_reply());
  // The one reply was taken off the stream above; a second one, for the trailing bytes, would show
  // here.
  EXPECT_EQ(read_to_end(client.get()), "");
}

TEST_F(HandleClientTest, ABodyLongerThanOneStepIsReadWholeAndAnsweredOnce) {
  // A Ping's payload is ignored, so any length of it makes a valid request;
  // it arrives in the first receive only in part, the rest in steps.
  const std::string payload(5000, 'p');
  const std::string frame =
      frame_of(types::request::Ping{types::ByteString(payload.begin(), payload.end())});
  const auto client = connect_client();
  send(client.get(), frame);
  // At least 5004 bytes are sent and the first receive takes at most 100, so the remaining 4904 or
  // more need at least 15 steps of up to 333.
  ASSERT_TRUE(serve({.first_receive_bytes = 100, .body_step = 333}).has_value());
  const auto reply = types::read_response_frame(client.get());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, types::success_reply());
  EXPECT_EQ(read_to_end(client.get()), "");
}

struct FramingCase {
  std::string name;
  std::string sent;   // what the client sends before closing its side
  std::string error;  // empty: the connection ends without error
};

TEST_F(HandleClientTest, FramingFailuresEndTheConnectionWithoutReply) {
  // The strings with a body are given their lengths, since a literal's null bytes would end them
  // early. The header 01 00 00 01 reads as 16777217, one more than 16 * 1024 * 1024; the client
  // sends no body after it, so the length error shows that the limit is checked before the body is
  // read. Selector 0x24 is 36.
  const FramingCase cases[] = {
      {"empty body", std::string(4, '\0'), ""},
      {"closed before a frame", "", "early eof"},
      {"closed inside the header", std::string(2, '\0'), "early eof"},
      {"closed inside the body", std::string("\0\0\0\x05\0", 5), "early eof"},
      {"body above 16 MiB", std::string("\x01\x00\x00\x01", 4),
       "frame length 16777217 exceeds maximum 16777216"},
      {"unknown selector", std::string("\0\0\0\x01\x24", 5),
       "SSZ decode error: UnionSelectorInvalid(36)"},
  };
  for (const auto& framing : cases) {
    const auto client = connect_client();
    // The write side is shut down even when nothing was sent: the daemon then sees the end of the
    // stream instead of waiting for more, and the client can still read.
    if (!framing.sent.empty())
      send(client.get(), framing.sent);
    ::shutdown(client.get(), SHUT_WR);
    const Served served = serve();
    if (framing.error.empty()) {
      EXPECT_TRUE(served.has_value()) << framing.name << ": " << served.error();
    } else {
      ASSERT_FALSE(served.has_value()) << framing.name;
      EXPECT_EQ(served.error().text(), framing.error) << framing.name;
    }
    EXPECT_EQ(read_to_end(client.get()), "") << framing.name;
  }
}

TEST_F(HandleClientTest, TooManyDescriptorsFailWithEnobufsAndLeakNone) {
  // Linux passes at most 253 descriptors per message, so the room is made
  // smaller than what the client sends instead.
  const auto client = connect_client();
  std::vector<SentPipe> pipes;
  std::vector<int> sent;
  for (int index = 0; index < 3; ++index) {
    pipes.push_back(SentPipe::open());
    sent.push_back(pipes.back().write_end.get());
  }
  send(client.get(), frame_of(types::request::Ping{}), sent);
  // With the test's copies closed, a pipe stays open only through a descriptor the daemon failed
  // to close.
  for (auto& pipe : pipes)
    pipe.write_end.reset();

  // Three descriptors arrive where there is room for two, and the ones that did fit must be closed
  // as well.
  const Served served = serve({.max_descriptors = 2});
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().with_causes(),
            "failed to receive daemon client request: No buffer space available (os error 105)");
  for (const auto& pipe : pipes)
    EXPECT_TRUE(pipe.all_writers_closed());
}

TEST_F(HandleClientTest, CancellationWhileIdleEndsWithoutReplyOrError) {
  const auto client = connect_client();
  // Stays empty if the handler never finishes, which keeps that apart from an end with an error.
  std::optional<Served> served;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        // Spawned here instead of through serve(), because the cancellation has to be queued on
        // the same io_context behind the handler's start.
        served = co_await server::handle_client(std::move(*accepted_), state_, nullptr, token_,
                                                server::BodyBudget(server::kBodyBytesPerUid));
      },
      asio::detached);
  // Runs once the client task waits for its first bytes.
  asio::post(io_, [&] { token_.cancel(); });
  io_.run();
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->has_value());
  EXPECT_EQ(read_to_end(client.get()), "");
}

// The number is compared with the one before it, not with 1, since other tests in the process may
// have moved the counter: after corr-7 comes corr-8.
TEST(SessionIds, CountUpFromOneProcessWideCounter) {
  const std::string first = server::next_session_id();
  ASSERT_TRUE(first.starts_with("corr-"));
  const auto number = std::stoull(first.substr(5));
  EXPECT_EQ(server::next_session_id(), "corr-" + std::to_string(number + 1));
}

}  // namespace
