/*
 * Sends request and reply frames through a socket pair and checks both the bytes on the wire and
 * the errors for bad input. A frame is a four-byte big-endian length and then the body, whose
 * first byte selects the message type. Closing one end gives the other an end of file, which the
 * tests use to finish a read and to play a peer that leaves halfway.
 */
#include "qv_fs_snapshots_daemon/daemon_frame.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "qv_base/unique_fd.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::types {
namespace {

using testing::hex;
using testing::text;
using testing::to_hex;
using testing::operator+;

// A connected stream pair standing in for a client connection.
struct Connection {
  qv_base::UniqueFd client;
  qv_base::UniqueFd daemon;
};

// Uses EXPECT because ASSERT returns without a value, which a function returning a Connection
// cannot do.
Connection connect_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {qv_base::UniqueFd(fds[0]), qv_base::UniqueFd(fds[1])};
}

// A short write counts as a failure, but ASSERT leaves only this helper, so the calling test goes
// on.
void send_raw(int fd, const ByteString& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads until end of file or an error, so the other end must be closed first or this blocks for
// ever.
ByteString receive_all(int fd) {
  ByteString bytes;
  std::uint8_t chunk[256];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + n);
  return bytes;
}

TEST(DaemonFrame, RequestAndReplyTravelWithBigEndianLengths) {
  Connection connection = connect_pair();
  ASSERT_TRUE(
      write_request_frame(connection.client.get(), request::ListZfsSnapshots{text("tank")}));
  const auto request = read_request_frame(connection.daemon.get());
  ASSERT_TRUE(request.has_value()) << to_string(request.error());
  EXPECT_EQ(std::get<request::ListZfsSnapshots>(*request).value, text("tank"));

  ASSERT_TRUE(write_response_frame(connection.daemon.get(), response::ZfsSnapshotList{text("[]")}));
  connection.daemon.reset();
  // The length 3 counts the selector 03 and the two bytes of "[]", but not the four length bytes
  // themselves.
  EXPECT_EQ(to_hex(receive_all(connection.client.get())),
            "00000003"
            "03"
            "5b5d");
}

TEST(DaemonFrame, ClientReadsTheReply) {
  Connection connection = connect_pair();
  // Six body bytes: the selector 0a and five more, the last of which is read back as stdio_mode 2.
  send_raw(connection.daemon.get(), hex("00000006 0a 00000000 02"));
  const auto reply = read_response_frame(connection.client.get());
  ASSERT_TRUE(reply.has_value()) << to_string(reply.error());
  EXPECT_EQ(std::get<response::ElevatedLaunched>(*reply).value.stdio_mode, 2);
}

TEST(DaemonFrame, OversizedRequestIsRefusedFromItsLengthAlone) {
  Connection connection = connect_pair();
  // Announces 16 MiB + 1 and sends nothing more: a reader that allocated or
  // waited for the body would hang or fail differently.
  send_raw(connection.client.get(), hex("01000001"));
  const auto request = read_request_frame(connection.daemon.get());
  ASSERT_FALSE(request.has_value());
  const auto& error = std::get<qv_ssz::FrameError>(request.error());
  EXPECT_EQ(error.kind, qv_ssz::FrameErrorKind::too_long);
  // 0x01000001 is 16777217, one more than the maximum of 16777216.
  EXPECT_EQ(error.length, kMaxDaemonFrameBody + 1);
  EXPECT_EQ(to_string(request.error()), "frame length 16777217 exceeds maximum 16777216");
}

TEST(DaemonFrame, FrameOfExactlyTheMaximumIsRead) {
  Connection connection = connect_pair();
  // 0x01000000 is exactly 16777216. Sending the whole body is not needed: short_read instead of
  // too_long shows that the length was accepted and the reader went on to the body.
  send_raw(connection.client.get(), hex("01000000"));
  connection.client.reset();
  const auto request = read_request_frame(connection.daemon.get());
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(std::get<qv_ssz::FrameError>(request.error()).kind, qv_ssz::FrameErrorKind::short_read);
}

TEST(DaemonFrame, ClosedOrTruncatedConnectionsYieldNoRequest) {
  // Only a connection that ends before its first byte is "closed". Two of the four length bytes,
  // or two of five announced body bytes, are a short read.
  const std::pair<ByteString, qv_ssz::FrameErrorKind> cases[] = {
      {{}, qv_ssz::FrameErrorKind::closed},
      {hex("0000"), qv_ssz::FrameErrorKind::short_read},
      {hex("00000005 01 74"), qv_ssz::FrameErrorKind::short_read},
  };
  for (const auto& [sent, kind] : cases) {
    Connection connection = connect_pair();
    if (!sent.empty())
      send_raw(connection.client.get(), sent);
    // Bytes already written stay readable after the close; without it the reader would wait for
    // the rest.
    connection.client.reset();
    const auto request = read_request_frame(connection.daemon.get());
    ASSERT_FALSE(request.has_value()) << to_hex(sent);
    EXPECT_EQ(std::get<qv_ssz::FrameError>(request.error()).kind, kind) << to_hex(sent);
  }
}

TEST(DaemonFrame, UndecodableBodyIsADecodeError) {
  Connection connection = connect_pair();
  // A complete frame of one byte, 0x24, which is selector 36 and names no request.
  send_raw(connection.client.get(), hex("00000001 24"));
  const auto request = read_request_frame(connection.daemon.get());
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(std::get<qv_ssz::DecodeError>(request.error()),
            qv_ssz::DecodeError::union_selector_invalid(36));
  EXPECT_EQ(to_string(request.error()), "undecodable body: UnionSelectorInvalid(36)");
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::types
