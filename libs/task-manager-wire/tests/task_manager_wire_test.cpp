// Task-manager messages: payload shapes, the union's errors, and frames read
// and written over a real Unix socket pair, including the 16 MiB boundary.

#include "qv_task_manager_wire/task_manager_wire.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_task_manager_wire/task_manager_wire_io.hpp"
#include "qv_testkit/run_awaitable.hpp"

namespace qv_core::task_manager_wire {
namespace {

using qv_ssz::DecodeError;
using Socket = asio::local::stream_protocol::socket;
using SessionEventUnion = qv_rest_api_contract::types::SessionEvent;

// The call's parentheses also keep the commas of a braced list from splitting a macro argument, as
// in EXPECT_EQ.
Bytes bytes(std::initializer_list<std::uint8_t> list) {
  return Bytes(list);
}
// Takes the characters alone, without a terminating zero.
Bytes text(std::string_view value) {
  return Bytes(value.begin(), value.end());
}

// Fixes the wire form in both directions against literal bytes, so an encoder and a decoder that
// changed together would still be caught.
TEST(TaskManagerMessages, GoldenBodies) {
  namespace types = qv_rest_api_contract::types;
  struct Golden {
    TaskManagerMessage message;
    Bytes body;
  };
  // Offsets count from the byte after the selector. In the SessionFileEvent body the fixed part is
  // 4 + 1 + 4 + 1 + 4 = 14 bytes, and the offsets 14, 15 and 15 give "a", an empty text_b and "c".
  // The session event starts with two zeros, the message's selector and then the event's own.
  const Golden goldens[] = {
      {{TaskManagerMessage::SessionEvent{
           SessionEventUnion{types::event::Status{{types::TaskState{3}, 1}}}}},
       bytes({0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0})},
      {{TaskManagerMessage::Input{text("ls\n")}}, bytes({1, 'l', 's', '\n'})},
      {{TaskManagerMessage::Input{}}, bytes({1})},
      {{TaskManagerMessage::PtyOutput{text("$ ")}}, bytes({2, '$', ' '})},
      {{TaskManagerMessage::Resize{{80, 24}}}, bytes({3, 80, 0, 24, 0})},
      {{TaskManagerMessage::CommandChunk{{{}, 1, text("err")}}},
       bytes({4, 9, 0, 0, 0, 1, 9, 0, 0, 0, 'e', 'r', 'r'})},
      {{TaskManagerMessage::Signal{15}}, bytes({6, 15, 0, 0, 0})},
      {{TaskManagerMessage::ExitCode{0}}, bytes({7, 0, 0, 0, 0})},
      {{TaskManagerMessage::ExitCode{4294967295u}}, bytes({7, 0xFF, 0xFF, 0xFF, 0xFF})},
      {{TaskManagerMessage::SessionFileEvent{{text("a"), 255, {}, true, text("c")}}},
       bytes({8, 14, 0, 0, 0, 255, 15, 0, 0, 0, 1, 15, 0, 0, 0, 'a', 'c'})},
      {{TaskManagerMessage::RegisterSession{{text("s"), 2}}},
       bytes({9, 12, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 's'})},
      {{TaskManagerMessage::SessionEventSeq{{3, text("e")}}},
       bytes({10, 3, 0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 'e'})},
      {{TaskManagerMessage::U64At12{0x0102030405060708}}, bytes({12, 8, 7, 6, 5, 4, 3, 2, 1})},
      {{TaskManagerMessage::RegisterRunner{{{}, 0x0102, 3}}},
       bytes({14, 14, 0, 0, 0, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0})},
      {{TaskManagerMessage::PromptOperation{{text("a"), text("b")}}},
       bytes({18, 8, 0, 0, 0, 9, 0, 0, 0, 'a', 'b'})},
      {{TaskManagerMessage::CommandChunkAt19{{text("t"), 0, {}}}},
       bytes({19, 9, 0, 0, 0, 0, 10, 0, 0, 0, 't'})},
      {{TaskManagerMessage::U8At20{255}}, bytes({20, 255})},
      {{TaskManagerMessage::RegisterRecorderControl{{{}, text("b"), {}}}},
       bytes({23, 12, 0, 0, 0, 12, 0, 0, 0, 13, 0, 0, 0, 'b'})},
      {{TaskManagerMessage::U8At25{0}}, bytes({25, 0})},
  };
  for (const Golden& golden : goldens) {
    // Needs to be fresh for each case, because encode_ssz appends to what is already there.
    Bytes body;
    golden.message.encode_ssz(body);
    EXPECT_EQ(body, golden.body) << golden.message;
    // Decodes the literal bytes rather than the ones just encoded, so the two directions are
    // checked independently.
    const auto decoded = TaskManagerMessage::from_ssz_bytes(golden.body);
    ASSERT_TRUE(decoded.has_value()) << qv_ssz::to_string(decoded.error());
    EXPECT_EQ(*decoded, golden.message);
    EXPECT_EQ(decoded->selector(), golden.body[0]);
  }
}

// The length word counts the selector and the 4-byte number, 1 + 4 = 5, but not its own 4 bytes,
// which makes 9 in total.
TEST(TaskManagerMessages, ExitFrameIsNineBytes) {
  EXPECT_EQ(TaskManagerMessage{TaskManagerMessage::ExitCode{0}}.to_length_prefixed_bytes(),
            bytes({5, 0, 0, 0, 7, 0, 0, 0, 0}));
  EXPECT_EQ(
      TaskManagerMessage{TaskManagerMessage::ExitCode{4294967295u}}.to_length_prefixed_bytes(),
      bytes({5, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Lengths in the errors leave out the selector: {6, 1, 2, 3} is reported as 3 bytes where 4 are
// needed.
TEST(TaskManagerMessages, DecodeErrors) {
  struct Case {
    Bytes body;
    DecodeError expected;
  };
  // A CommandChunk of 8 payload bytes is refused as shorter than its 9-byte fixed part, before any
  // offset is read. The SessionFileEvent case has exactly 14 bytes and valid offsets, so only its
  // flag of 2 is wrong. {0} picks the session event but leaves that inner union empty, so the
  // missing byte is again number 0, counted from the inner start.
  const Case cases[] = {
      {{}, DecodeError::out_of_bounds_byte(0)},
      {{26}, DecodeError::union_selector_invalid(26)},
      {{200, 1}, DecodeError::union_selector_invalid(200)},
      {{6, 1, 2, 3}, DecodeError::invalid_byte_length(3, 4)},
      {{6, 1, 2, 3, 4, 5}, DecodeError::invalid_byte_length(5, 4)},
      {{12, 1, 2, 3, 4}, DecodeError::invalid_byte_length(4, 8)},
      {{20}, DecodeError::invalid_byte_length(0, 1)},
      {{3, 80, 0, 24}, DecodeError::invalid_byte_length(3, 4)},
      {{8, 14, 0, 0, 0, 0, 14, 0, 0, 0, 2, 14, 0, 0, 0}, DecodeError::boolean_out_of_range(2)},
      {{4, 9, 0, 0, 0, 0, 9, 0, 0}, DecodeError::invalid_byte_length(8, 9)},
      {{0}, DecodeError::out_of_bounds_byte(0)},
      {{0, 50}, DecodeError::union_selector_invalid(50)},
      {{0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0}, DecodeError::union_selector_invalid(13)},
  };
  for (const Case& c : cases) {
    const auto decoded = TaskManagerMessage::from_ssz_bytes(c.body);
    ASSERT_FALSE(decoded.has_value()) << ::testing::PrintToString(c.body);
    EXPECT_EQ(decoded.error(), c.expected)
        << qv_ssz::to_string(decoded.error()) << " for " << ::testing::PrintToString(c.body);
  }
}

TEST(TaskManagerMessages, DebugForm) {
  // The expected text is a raw string with a backslash and an n, so the newline has to appear
  // escaped.
  EXPECT_EQ(debug_string({TaskManagerMessage::Input{text("ls\n")}}), R"(Input("ls\n"))");
  EXPECT_EQ(debug_string({TaskManagerMessage::Resize{{80, 24}}}),
            "Resize(TerminalSize { columns: 80, rows: 24 })");
}

// A connected pair of Unix stream sockets on one io_context.
class FrameStreams : public ::testing::Test {
 protected:
  // Connects the members directly, so bytes written to one socket can be read from the other
  // without a listening address.
  FrameStreams() { asio::local::connect_pair(near_, far_); }

  // Drives a single coroutine to its result. Nothing reads the other end meanwhile, so a write run
  // this way must fit in the socket's buffer.
  template <class T>
  T run(asio::awaitable<T> task) {
    return qv_testkit::run_awaitable(io_, std::move(task));
  }

  // Bytes waiting to be read on the far side.
  std::size_t pending() { return far_.available(); }

  // Must be declared before the sockets: they are constructed from it and have to be destroyed
  // before it.
  asio::io_context io_;
  Socket near_{io_};
  Socket far_{io_};
};

TEST_F(FrameStreams, WriteProducesTheLengthPrefixedBytes) {
  const TaskManagerMessage message{TaskManagerMessage::CommandChunk{{{}, 0, text("out")}}};
  ASSERT_TRUE(run(write_to(message, near_)).has_value());
  const Bytes expected = message.to_length_prefixed_bytes();
  // Sized to the expected frame, so the blocking read returns once that many bytes have come; the
  // check for pending bytes then shows that nothing followed them.
  Bytes received(expected.size());
  asio::read(far_, asio::buffer(received));
  EXPECT_EQ(received, expected);
  EXPECT_EQ(pending(), 0u);
}

// The selector takes one byte of the body, so a payload of kMaxFrameBodySize - 1 gives exactly
// 16777216, the largest size both sides accept.
TEST_F(FrameStreams, BodyOfExactly16MiBTravelsBothWays) {
  const TaskManagerMessage message{
      TaskManagerMessage::PtyOutput{Bytes(kMaxFrameBodySize - 1, 0x5A)}};
  // The results live outside the coroutines and stay empty if one of them never finishes.
  std::optional<std::expected<void, FrameIoError>> written;
  std::optional<std::expected<TaskManagerMessage, FrameIoError>> read;
  // Writer and reader have to run side by side: a frame this large can fill the socket's buffer,
  // and the writer then waits until the reader drains it.
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { written = co_await write_to(message, near_); },
      asio::detached);
  asio::co_spawn(
      io_, [&]() -> asio::awaitable<void> { read = co_await read_from(far_); }, asio::detached);
  // Returns when both coroutines are done, so the locals they capture by reference outlive them.
  io_.run();
  ASSERT_TRUE(written.has_value() && written->has_value());
  ASSERT_TRUE(read.has_value() && read->has_value()) << (*read).error().message;
  // Compares inside EXPECT_TRUE, so a mismatch does not print two 16 MiB values.
  EXPECT_TRUE(**read == message);
}

// Here the payload alone is 16777216 bytes, and the selector brings the body to 16777217.
TEST_F(FrameStreams, BodyOneByteOver16MiBIsRefusedBeforeWriting) {
  const TaskManagerMessage message{TaskManagerMessage::PtyOutput{Bytes(kMaxFrameBodySize, 0)}};
  const auto written = run(write_to(message, near_));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, FrameIoErrorKind::invalid_input);
  EXPECT_EQ(written.error().message, "task-manager frame length 16777217 exceeds maximum 16777216");
  // Not even the length word may have gone out, since a header without its body would leave the
  // reader waiting.
  EXPECT_EQ(pending(), 0u);
}

TEST_F(FrameStreams, AnnouncedLengthOver16MiBIsRefusedWithoutReadingTheBody) {
  // In little-endian order these bytes are 0x01000001, one above the limit.
  Bytes frame = {0x01, 0x00, 0x00, 0x01};  // 16777217
  frame.insert(frame.end(), {1, 2, 3});
  asio::write(near_, asio::buffer(frame));
  const auto read = run(read_from(far_));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, FrameIoErrorKind::invalid_data);
  EXPECT_EQ(read.error().message, "task-manager frame length 16777217 exceeds maximum 16777216");
  // Only the four header bytes were consumed. The three sent after them remain, so the stream no
  // longer stands at the start of a frame.
  EXPECT_EQ(pending(), 3u);
}

// A length of 0 passes the size check and skips the body loop; the refusal comes from the decoder,
// which finds no selector byte.
TEST_F(FrameStreams, EmptyBodyIsInvalidData) {
  asio::write(near_, asio::buffer(bytes({0, 0, 0, 0})));
  const auto read = run(read_from(far_));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, FrameIoErrorKind::invalid_data);
  EXPECT_EQ(read.error().message, "invalid task-manager message: OutOfBoundsByte { i: 0 }");
}

TEST_F(FrameStreams, StreamEndingInsideTheLengthWordOrBody) {
  // The first input stops after two bytes of the length word, the second after two of the five
  // announced body bytes. Both must give the same error kind.
  for (const Bytes& partial : {bytes({5, 0}), bytes({5, 0, 0, 0, 7, 0})}) {
    // Each round uses its own pair, because closing the near end finishes it for good.
    Socket near{io_};
    Socket far{io_};
    asio::local::connect_pair(near, far);
    asio::write(near, asio::buffer(partial));
    // Closing lets the reader receive the partial bytes and then the end of the stream, instead of
    // waiting for more.
    near.close();
    const auto read = run(read_from(far));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, FrameIoErrorKind::unexpected_eof)
        << ::testing::PrintToString(partial);
  }
}

// Both frames, of 6 and 9 bytes, are in the socket before the first read, so read_from must stop
// exactly at the end of the first and leave the second whole.
TEST_F(FrameStreams, FramesFollowEachOther) {
  const TaskManagerMessage first{TaskManagerMessage::Input{text("a")}};
  const TaskManagerMessage second{TaskManagerMessage::Signal{9}};
  ASSERT_TRUE(run(write_to(first, near_)).has_value());
  ASSERT_TRUE(run(write_to(second, near_)).has_value());
  const auto one = run(read_from(far_));
  const auto two = run(read_from(far_));
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_EQ(*one, first);
  EXPECT_EQ(*two, second);
}

}  // namespace
}  // namespace qv_core::task_manager_wire
