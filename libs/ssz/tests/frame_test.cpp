/*
 * Exercises frames in memory, through pipes and socket pairs, and through ReadSome callbacks that
 * stand in for a stream and record or limit what the reader asks of them. The cases cover both
 * byte orders, the size limit on either side, streams that end early, and how the body buffer
 * grows. Reads and writes happen on one thread, so what a test sends must fit the kernel's buffer
 * before anything reads it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <qv_base/unique_fd.hpp>
#include <qv_ssz/frame.hpp>

namespace {

using qv_ssz::ByteOrder;
using qv_ssz::Bytes;
using qv_ssz::ByteView;
using qv_ssz::FrameErrorKind;
using qv_ssz::FrameFormat;

constexpr FrameFormat little{ByteOrder::little_endian, std::nullopt};
// With a maximum of 16, the 17 used in the tests below is the smallest length refused.
constexpr FrameFormat big_bounded{ByteOrder::big_endian, 16};

// Owns both ends of a pipe, so a test can close the writer early and the rest is closed when the
// Pipe goes away.
struct Pipe {
  qv_base::UniqueFd read_end;
  qv_base::UniqueFd write_end;

  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  void put(ByteView bytes) const {
    ASSERT_EQ(::write(write_end.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // Everything still unread once the writer is gone.
  Bytes rest() {
    // The write end must be closed first, or the loop's last read would wait for more bytes
    // instead of returning 0.
    write_end.reset();
    Bytes out;
    std::uint8_t chunk[256];
    for (ssize_t got; (got = ::read(read_end.get(), chunk, sizeof chunk)) > 0;) {
      out.insert(out.end(), chunk, chunk + got);
    }
    return out;
  }
};

TEST(SszFrame, LengthWordInBothByteOrders) {
  // 258 bytes: a length with two different nonzero bytes, so a swapped order can't go unnoticed.
  const Bytes body(0x0102, 0xaa);
  const Bytes le = qv_ssz::encode_frame(body, ByteOrder::little_endian);
  const Bytes be = qv_ssz::encode_frame(body, ByteOrder::big_endian);
  EXPECT_EQ(Bytes(le.begin(), le.begin() + 4), (Bytes{0x02, 0x01, 0, 0}));
  EXPECT_EQ(Bytes(be.begin(), be.begin() + 4), (Bytes{0, 0, 0x01, 0x02}));
  EXPECT_EQ(le.size(), 4 + body.size());
  EXPECT_TRUE(std::equal(body.begin(), body.end(), be.begin() + 4));
}

TEST(SszFrame, SplitFindsConsecutiveFramesAndWaitsForMissingBytes) {
  Bytes stream = qv_ssz::encode_frame(Bytes{1, 2, 3}, ByteOrder::little_endian);
  // A frame with an empty body is valid and is just its four header bytes.
  qv_ssz::append_frame(Bytes{}, ByteOrder::little_endian, stream);

  const auto first = qv_ssz::split_frame(stream, little);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(Bytes(first->body.begin(), first->body.end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(first->frame_size, 7u);
  // Advancing by frame_size, 4 + 3, lands on the next header.
  const auto second = qv_ssz::split_frame(ByteView(stream).subspan(first->frame_size), little);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->body.empty());

  // Two bytes don't yet tell the body's length, so only the header is asked for. With five bytes
  // the length of 3 is known and `needed` becomes 7.
  const auto header_missing = qv_ssz::split_frame(ByteView(stream).first(2), little);
  EXPECT_EQ(header_missing.error().kind, FrameErrorKind::short_read);
  EXPECT_EQ(header_missing.error().needed, 4u);
  const auto body_missing = qv_ssz::split_frame(ByteView(stream).first(5), little);
  EXPECT_EQ(body_missing.error().kind, FrameErrorKind::short_read);
  EXPECT_EQ(body_missing.error().needed, 7u);
}

TEST(SszFrame, OversizedLengthIsRefusedFromTheHeaderAlone) {
  // No body follows, yet the error must be too_long and not short_read: the limit is checked
  // before the buffer's size.
  const Bytes header{0, 0, 0, 17};
  const auto split = qv_ssz::split_frame(header, big_bounded);
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().kind, FrameErrorKind::too_long);
  EXPECT_EQ(qv_ssz::to_string(split.error()), "frame length 17 exceeds maximum 16");
}

TEST(SszFrame, ReadFromDescriptorAcceptsExactlyTheMaximum) {
  Pipe pipe;
  const Bytes body(16, 0x5a);
  ASSERT_TRUE(qv_ssz::write_frame(pipe.write_end.get(), body, big_bounded).has_value());
  const auto read = qv_ssz::read_frame(pipe.read_end.get(), big_bounded);
  ASSERT_TRUE(read.has_value()) << qv_ssz::to_string(read.error());
  EXPECT_EQ(*read, body);
}

TEST(SszFrame, ReadRefusesOversizedFrameWithoutReadingTheBody) {
  Pipe pipe;
  pipe.put(Bytes{0, 0, 0, 17});
  pipe.put(Bytes(17, 0x11));
  const auto read = qv_ssz::read_frame(pipe.read_end.get(), big_bounded);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, FrameErrorKind::too_long);
  EXPECT_EQ(read.error().length, 17u);
  // All 17 body bytes are still in the pipe, which shows the reader stopped after the header.
  EXPECT_EQ(pipe.rest(), Bytes(17, 0x11));
}

TEST(SszFrame, HugeAnnouncedLengthAllocatesNothing) {
  Bytes::size_type asked = 0;
  const qv_ssz::ReadSome source =
      [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
    // Adds up the room offered, which stands for what the reader was prepared to hold.
    asked += into.size();
    // The header reads as 0xffffffff, far above the 16 MiB limit, so after its four bytes nothing
    // more may be asked for.
    std::fill(into.begin(), into.end(), 0xff);
    return into.size();
  };
  const auto read = qv_ssz::read_frame(source, FrameFormat{ByteOrder::little_endian, 16 << 20});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().length, 0xffffffffu);
  EXPECT_EQ(asked, 4u);
}

// A peer that announces the largest frame and sends ten bytes must not make the
// reader hold the announced 16 MiB: the room offered to the stream is the body
// buffer, so it stays near what arrived.
TEST(SszFrame, BodyGrowsWithTheBytesThatArrive) {
  // In big endian 1 0 0 0 is 16777216, exactly the 16 MiB limit, so the length is accepted; ten
  // body bytes follow.
  const Bytes frame_start = {1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::size_t at = 0;
  std::size_t largest_room = 0;
  const qv_ssz::ReadSome stalls_after_ten =
      [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
    // The first four bytes are the header; only room offered after them belongs to the body
    // buffer.
    if (at >= 4)
      largest_room = std::max(largest_room, into.size());
    // Once all 14 bytes are handed out this is zero, which the reader takes as the end of the
    // stream.
    const std::size_t count = std::min(into.size(), frame_start.size() - at);
    std::copy_n(frame_start.begin() + static_cast<std::ptrdiff_t>(at), count, into.begin());
    at += count;
    return count;
  };
  const auto read =
      qv_ssz::read_frame(stalls_after_ten, FrameFormat{ByteOrder::big_endian, 16 << 20});
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, FrameErrorKind::short_read);
  EXPECT_EQ(read.error().received, 14u);
  EXPECT_EQ(read.error().needed, 4u + (16u << 20));
  // Ten bytes never fill the first step of 4096, so the buffer has no reason to grow again.
  EXPECT_LE(largest_room, 4096u);
}

TEST(SszFrame, LargeBodyArrivingInPiecesIsReadWhole) {
  Bytes body(3 << 20);
  // i * 7 alone would repeat every 256 bytes; adding i / 251 breaks the pattern, so a piece put in
  // the wrong place would show.
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const Bytes frame = qv_ssz::encode_frame(body, ByteOrder::little_endian);
  std::size_t at = 0;
  const qv_ssz::ReadSome pieces =
      [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
    // At most 1000 bytes a call, which doesn't divide the 4096 of the first step: it is filled by
    // four full pieces and one of 96.
    const std::size_t count = std::min({into.size(), frame.size() - at, std::size_t{1000}});
    std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), count, into.begin());
    at += count;
    return count;
  };
  const auto read = qv_ssz::read_frame(pieces, little);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, body);
}

TEST(SszFrame, WriteRefusesOversizedBodyBeforeWriting) {
  Pipe pipe;
  const auto written = qv_ssz::write_frame(pipe.write_end.get(), Bytes(17, 0), big_bounded);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, FrameErrorKind::too_long);
  // Not even the header may have gone out.
  EXPECT_TRUE(pipe.rest().empty());
}

TEST(SszFrame, StreamEndsAreTold) {
  struct Ending {
    const char* what;
    Bytes sent;
    FrameErrorKind kind;
    std::uint64_t received;
    std::uint64_t needed;
  };
  // `closed` carries no counts, so both are zero. The others count from the start of the frame:
  // one byte into a body of three is 5 of 7.
  const Ending endings[] = {
      {"nothing sent", {}, FrameErrorKind::closed, 0, 0},
      {"inside the length word", {3, 0}, FrameErrorKind::short_read, 2, 4},
      {"inside the body", {3, 0, 0, 0, 9}, FrameErrorKind::short_read, 5, 7},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    Pipe pipe;
    pipe.put(ending.sent);
    // Without this the reader would wait for the missing bytes rather than see the end.
    pipe.write_end.reset();
    const auto read = qv_ssz::read_frame(pipe.read_end.get(), little);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, ending.kind);
    EXPECT_EQ(read.error().received, ending.received);
    EXPECT_EQ(read.error().needed, ending.needed);
  }
}

TEST(SszFrame, ReadErrorsArePassedOn) {
  const qv_ssz::ReadSome failing =
      [](std::span<std::uint8_t>) -> std::expected<std::size_t, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::connection_reset));
  };
  // The failure comes on the first read, before any byte, and must still be reported as io and not
  // as `closed`.
  const auto read = qv_ssz::read_frame(failing, little);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, FrameErrorKind::io);
  EXPECT_EQ(read.error().io_error, std::make_error_code(std::errc::connection_reset));
}

TEST(SszFrame, ReadsBackWhatOneByteAtATimeDelivers) {
  const Bytes frame = qv_ssz::encode_frame(Bytes{7, 8, 9}, ByteOrder::big_endian);
  std::size_t at = 0;
  const qv_ssz::ReadSome trickle =
      [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
    // A reader that asked for more than the frame would meet this end of stream and fail, so
    // success also shows it stopped at the last byte.
    if (at == frame.size())
      return 0;
    // `into` has room for at least one byte, because read_exactly only calls while some is
    // unfilled.
    into[0] = frame[at++];
    return 1;
  };
  const auto read = qv_ssz::read_frame(trickle, FrameFormat{ByteOrder::big_endian, std::nullopt});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (Bytes{7, 8, 9}));
}

TEST(SszFrame, WritingToAClosedSocketIsAnErrorNotASignal) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  qv_base::UniqueFd ours(fds[0]);
  ::close(fds[1]);
  // The other end is closed by now. A plain write would raise SIGPIPE, whose default action ends
  // the test process, so getting a result at all is part of the check.
  const auto written = qv_ssz::write_frame(ours.get(), Bytes{1, 2, 3}, little);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, FrameErrorKind::io);
  EXPECT_EQ(written.error().io_error, std::errc::broken_pipe);
}

TEST(SszFrame, SocketRoundTrip) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  qv_base::UniqueFd writer(fds[0]);
  qv_base::UniqueFd reader(fds[1]);
  // The six bytes wait in the socket's buffer until the read below.
  ASSERT_TRUE(qv_ssz::write_frame(writer.get(), Bytes{4, 5}, little).has_value());
  const auto read = qv_ssz::read_frame(reader.get(), little);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (Bytes{4, 5}));
}

}  // namespace
