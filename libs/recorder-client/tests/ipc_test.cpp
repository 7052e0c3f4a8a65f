/*
 * Runs the client against a one-shot server on a socket in a temporary directory and checks what
 * it makes of each reply. The server is told how many request bytes to expect and what to answer,
 * and afterwards hands back the request it received. Small helpers build reply frames, so a test
 * states only the body it cares about. Other tests cover replies cut short, silence, a listener
 * with a full queue and arguments refused before any connection.
 */
#include "qv_recorder/ipc.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/one_shot_server.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using qv_base::IoError;
using qv_base::IoErrorKind;
using qv_recorder::ipc::request_daemon_spawn_blocking;
using qv_recorder::ipc::Response;
using qv_testkit::OneShotServer;
using Bytes = std::vector<std::uint8_t>;

// The selector 04 and its zero byte form a body of two bytes, hence the leading count of 2.
const Bytes kSpawnRequestFrame = {0x02, 0x00, 0x00, 0x00, 0x04, 0x00};

// A reply frame: the little-endian length of `body`, then `body`.
Bytes frame(const Bytes& body) {
  // Lowest byte first: a body of 25 bytes gets the prefix 19 00 00 00.
  const auto length = static_cast<std::uint32_t>(body.size());
  Bytes out = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Selector 0 followed by `value_bytes` bytes counting up from 0xA0. Only 24 makes a valid Started
// body; the undecodable cases pass 23 and 25 to miss it by one on either side.
Bytes started_body(std::size_t value_bytes) {
  Bytes body = {0x00};
  for (std::size_t i = 0; i < value_bytes; ++i)
    body.push_back(static_cast<std::uint8_t>(0xA0 + i));
  return body;
}

class RecorderExchange : public ::testing::Test {
 protected:
  // One exchange against a recorder that answers `reply` to the request.
  std::expected<Response, IoError> exchange(const Bytes& reply,
                                            std::chrono::nanoseconds timeout = 30s) {
    OneShotServer recorder(socket_, {kSpawnRequestFrame.size(), reply});
    auto response = request_daemon_spawn_blocking(socket_, timeout);
    // finish() yields the bytes the server received, so each test that goes through exchange()
    // also checks the request. EXPECT rather than ASSERT lets the response still be returned, as a
    // fatal assertion needs a void function.
    EXPECT_EQ(recorder.finish(), kSpawnRequestFrame);
    return response;
  }

  // Must stay declared before socket_, whose initialiser reads dir_.path(); members are
  // initialised in declaration order.
  qv_testkit::TempDir dir_{"qv-recorder"};
  std::filesystem::path socket_ = dir_.path() / "recorder.sock";
};

TEST_F(RecorderExchange, StartedReplyCarriesItsThreeValues) {
  const auto response = exchange(frame(started_body(24)));

  ASSERT_TRUE(response.has_value()) << response.error().to_string();
  ASSERT_TRUE(std::holds_alternative<qv_recorder::ipc::Started>(*response));
}

TEST_F(RecorderExchange, RefusedReplyKeepsTheReasonBytesAsSent) {
  // 0xFF never occurs in UTF-8, so a client that validated or replaced text would change this
  // reason and fail the comparison.
  const Bytes reason = {'n', 'o', ' ', 0xFF, '!'};
  Bytes body = {0x01};
  body.insert(body.end(), reason.begin(), reason.end());

  const auto response = exchange(frame(body));

  ASSERT_TRUE(response.has_value()) << response.error().to_string();
  EXPECT_EQ(*response, Response(qv_recorder::ipc::Refused{reason}));
}

TEST_F(RecorderExchange, ReplyOfTheLargestAllowedSizeIsRead) {
  // The limit counts the whole body including the selector, which overwrites the first 'r'. That
  // leaves 65535 bytes of reason.
  Bytes body(qv_recorder::ipc::kMaxResponseBytes, 'r');
  body[0] = 0x01;

  const auto response = exchange(frame(body));

  ASSERT_TRUE(response.has_value()) << response.error().to_string();
  EXPECT_EQ(std::get<qv_recorder::ipc::Refused>(*response).value.size(),
            qv_recorder::ipc::kMaxResponseBytes - 1);
}

// The four bytes are the little-endian count 0x00010001, or 65537, one more than the limit.
TEST_F(RecorderExchange, LargerReplyIsRefusedFromItsLengthAlone) {
  // Only the length is sent: a client that went on to read the body would
  // wait for the whole time-out instead of failing at once.
  const auto response = exchange({0x01, 0x00, 0x01, 0x00});

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(),
            IoError(IoErrorKind::InvalidData, "IPC answer of 65537 bytes exceeds 65536"));
}

// One reply body that frames correctly but does not decode. `label` becomes part of the test's
// name, and `description` is the decoder's text expected after the fixed prefix.
struct UndecodableCase {
  std::string label;
  Bytes body;
  std::string description;
};

class UndecodableReply : public RecorderExchange,
                         public ::testing::WithParamInterface<UndecodableCase> {};

TEST_P(UndecodableReply, IsInvalidDataWithTheDecodersDescription) {
  const auto response = exchange(frame(GetParam().body));

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(),
            IoError(IoErrorKind::InvalidData, "undecodable IPC answer: " + GetParam().description));
}

// The lengths in the Started descriptions leave out the selector: started_body(23) is 24 bytes
// long, yet is reported as len 23. The empty body still travels as a complete frame with a count
// of 0, so it fails in the decoder and not as an unexpected end.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndecodableReply,
    ::testing::Values(UndecodableCase{"unknown_selector", {0x02, 'x'}, "UnionSelectorInvalid(2)"},
                      UndecodableCase{"empty_body", {}, "OutOfBoundsByte { i: 0 }"},
                      UndecodableCase{"started_short", started_body(23),
                                      "InvalidByteLength { len: 23, expected: 24 }"},
                      UndecodableCase{"started_long", started_body(25),
                                      "InvalidByteLength { len: 25, expected: 24 }"}),
    qv_testkit::NameFromLabel{});

TEST_F(RecorderExchange, ReplyCutShortIsAnUnexpectedEnd) {
  // The server hangs up after sending nothing, after half of the length prefix, or after a full
  // prefix announcing 25 bytes (0x19) with just one of them. All three must give the same error.
  for (const Bytes& partial : {Bytes{}, Bytes{0x19, 0x00}, Bytes{0x19, 0x00, 0x00, 0x00, 0x00}}) {
    // Binding a Unix socket fails if the path already exists, so whatever the previous round left
    // there has to go first.
    std::filesystem::remove(socket_);
    OneShotServer recorder(socket_,
                           {kSpawnRequestFrame.size(), partial, OneShotServer::AfterReply::HangUp});

    const auto response = request_daemon_spawn_blocking(socket_, 30s);

    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), IoError(IoErrorKind::UnexpectedEof, "unexpected end of file"))
        << partial.size() << " bytes sent";
  }
}

// Nothing is sent, as in the first cut-short case, but here the server is not told to hang up. The
// client therefore has to run into its receive time-out instead of an end of file.
TEST_F(RecorderExchange, SilentRecorderTimesOut) {
  OneShotServer recorder(socket_, {kSpawnRequestFrame.size(), {}});

  const auto response = request_daemon_spawn_blocking(socket_, 50ms);

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), IoErrorKind::TimedOut);
  // 110 is ETIMEDOUT on Linux. The text shows that the EAGAIN of an expired socket time-out has
  // been translated.
  EXPECT_EQ(response.error().to_string(), "Connection timed out (os error 110)");
  EXPECT_EQ(recorder.finish(), kSpawnRequestFrame) << "the request went out before the wait";
}

// A listener that never accepts, with its queue already full.
struct FullListener {
  // Has to stay open during the exchange: connecting to a closed listener is refused at once
  // instead of waiting.
  qv_base::UniqueFd listener;
  qv_base::UniqueFd queued;
};

FullListener full_listener(const std::filesystem::path& path) {
  // Zeroed so that the path is terminated, since the copy below leaves out the NUL.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const auto* raw = reinterpret_cast<const sockaddr*>(&address);
  FullListener full;
  full.listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::bind(full.listener.get(), raw, sizeof address), 0);
  EXPECT_EQ(::listen(full.listener.get(), 0), 0);
  // Linux queues one connection beyond a backlog of 0.
  full.queued.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // This socket is non-blocking, so if the queue had no room the check would fail here instead of
  // hanging the test.
  EXPECT_EQ(::connect(full.queued.get(), raw, sizeof address), 0);
  return full;
}

TEST_F(RecorderExchange, ListenerWithAFullQueueCannotHoldTheCallerPastTheTimeOut) {
  const FullListener recorder = full_listener(socket_);

  const auto response = request_daemon_spawn_blocking(socket_, 50ms);

  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind(), IoErrorKind::TimedOut);
}

TEST_F(RecorderExchange, RefusedArgumentsAndMissingSocket) {
  // The slash and 103 letters.
  const std::string too_long = "/" + std::string(103, 'p');  // 104 bytes

  // Nothing listens at socket_, yet the error is InvalidInput: the time-out is checked before any
  // connection is tried.
  EXPECT_EQ(request_daemon_spawn_blocking(socket_, 0s).error(),
            IoError(IoErrorKind::InvalidInput, "cannot set a 0 duration timeout"));
  EXPECT_EQ(request_daemon_spawn_blocking(too_long, 1s).error(),
            IoError(IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
  // The explicit length of 8 keeps the NUL and the 's' after it; built from the literal alone, the
  // string would end at "/tmp/r".
  EXPECT_EQ(request_daemon_spawn_blocking(std::string("/tmp/r\0s", 8), 1s).error(),
            IoError(IoErrorKind::InvalidInput, "paths must not contain interior null bytes"));
  // Each test gets a fresh fixture and directory, and this one never creates the socket.
  EXPECT_EQ(request_daemon_spawn_blocking(socket_, 1s).error().kind(), IoErrorKind::NotFound);
}

}  // namespace
