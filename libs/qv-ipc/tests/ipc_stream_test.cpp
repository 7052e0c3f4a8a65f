/*
 * Exercises IpcStream without a listener: the test holds both ends of a socket pair, so what
 * enters at one end can be checked at the other on the same thread. The payloads are a few bytes
 * and fit the socket buffers, so a write need not wait for a matching read.
 */
#include "qv_ipc/ipc_stream.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>

#include "qv_base/unique_fd.hpp"
#include "qv_ipc/ipc_stream_socket.hpp"
#include "qv_testkit/run_awaitable.hpp"

namespace {

using qv_ipc::IpcStream;
using Bytes = std::vector<std::uint8_t>;

// One end of a socket pair as a stream; the other end stays a plain
// descriptor the test reads and writes directly.
class StreamPair : public ::testing::Test {
 protected:
  StreamPair() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peer_.reset(ends[1]);
    // ends[0] passes to the asio socket, which closes it along with the stream; ends[1] belongs to
    // peer_.
    stream_.emplace(std::make_unique<IpcStream::Socket>(IpcStream::Socket{
        asio::local::stream_protocol::socket(io_, asio::local::stream_protocol(), ends[0])}));
  }

  template <class T>
  T run(asio::awaitable<T> operation) {
    return qv_testkit::run_awaitable(io_, std::move(operation));
  }

  std::string read_peer(std::size_t count) {
    std::string out(count, '\0');
    EXPECT_EQ(::read(peer_.get(), out.data(), count), static_cast<ssize_t>(count));
    return out;
  }

  asio::io_context io_;
  qv_base::UniqueFd peer_;
  std::optional<IpcStream> stream_;
};

TEST_F(StreamPair, WritesReachThePeerInOrderAndShutdownEndsThem) {
  const Bytes head = {'a', 'b'};
  const Bytes tail = {'c'};
  const std::span<const std::uint8_t> parts[] = {head, tail};

  EXPECT_EQ(run(stream_->write(head)), 2U);
  EXPECT_EQ(run(stream_->write_vectored(parts)), 3U);
  EXPECT_TRUE(run(stream_->flush()).has_value());
  ASSERT_TRUE(stream_->shutdown().has_value());

  // write sent "ab" and write_vectored "ab" then "c", so 2 + 3 = 5 bytes arrive as one run with no
  // boundaries between the calls.
  EXPECT_EQ(read_peer(5), "ababc");
  char after = 0;
  EXPECT_EQ(::read(peer_.get(), &after, 1), 0) << "end of stream after shutdown";
}

TEST_F(StreamPair, ReadsWhatThePeerSentThenEndOfStream) {
  ASSERT_EQ(::write(peer_.get(), "xyz", 3), 3);
  // Closing the peer does not discard what it has sent: the first read gets 3 bytes though the
  // buffer has room for 8, and the second gets 0 for the end of the stream.
  peer_.reset();

  Bytes buffer(8);
  EXPECT_EQ(run(stream_->read(buffer)), 3U);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{'x', 'y', 'z'}));
  EXPECT_EQ(run(stream_->read(buffer)), 0U);
}

}  // namespace
