/*
 * Checks a reader that takes over one end of a pipe, gathers the stream and hands over a single
 * message: the bytes, a count of those dropped, and any read error. The tests write from their own
 * thread, close the write end and then wait with a deadline. The order matters, because the
 * message comes only after the stream has ended. A missed deadline leaves the receiver usable,
 * while a second wait after the message reports Disconnected.
 */
#include "qv_proc_contain/pipe_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "qv_base/deadline.hpp"
#include "qv_testkit/pipe.hpp"

namespace {

using namespace std::chrono_literals;
using qv_base::UniqueFd;
using qv_proc_contain::PipeReceiveFailure;
using qv_proc_contain::start_pipe_reader;

// A short write counts as a failure. The assertion leaves only this helper, so the calling test
// goes on.
void write_all(const UniqueFd& fd, std::string_view bytes) {
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(PipeReader, HandsOverEverythingOnceTheWriterCloses) {
  auto pipe = qv_testkit::make_pipe();
  auto receiver = start_pipe_reader(std::move(pipe.read_end));
  ASSERT_TRUE(receiver);
  write_all(pipe.write_end, "first ");
  write_all(pipe.write_end, "second");
  pipe.write_end.reset();

  auto message = receiver->receive_until(qv_base::deadline_after(10s));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->bytes, "first second");
  EXPECT_FALSE(message->read_error);
  // The one message has been taken.
  EXPECT_EQ(receiver->receive_until(qv_base::deadline_after(10s)).error(),
            PipeReceiveFailure::Disconnected);
}

TEST(PipeReader, AnOpenWriterHoldsTheMessageBackPastTheDeadline) {
  auto pipe = qv_testkit::make_pipe();
  auto receiver = start_pipe_reader(std::move(pipe.read_end), "test-reader");
  ASSERT_TRUE(receiver);
  write_all(pipe.write_end, "partial");
  // This cannot race with the reader: the write end is still open, so no message can exist yet,
  // and the deadline has already been reached.
  EXPECT_EQ(receiver->receive_until(std::chrono::steady_clock::now()).error(),
            PipeReceiveFailure::TimedOut);

  // The reader keeps going after a missed deadline; a later wait gets it all.
  write_all(pipe.write_end, " rest");
  pipe.write_end.reset();
  // Waiting without a time limit is fine here because the write end was closed just before.
  auto message = receiver->receive_until(std::chrono::steady_clock::time_point::max());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->bytes, "partial rest");
}

TEST(PipeReader, AReadErrorIsSentInsteadOfBytes) {
  // Reading a write-only descriptor fails at once with EBADF.
  auto pipe = qv_testkit::make_pipe();
  auto receiver = start_pipe_reader(std::move(pipe.write_end));
  ASSERT_TRUE(receiver);
  auto message = receiver->receive_until(qv_base::deadline_after(10s));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->read_error, std::error_code(EBADF, std::system_category()));
  EXPECT_EQ(message->bytes, "");
}

TEST(PipeReader, KeepsTheHeadAndTailOfALongStreamAndCountsWhatItDropped) {
  // When the stream is longer than the limit, the head gets half of it rounded up and the tail the
  // rest. With a limit of 5, "012" and "89" stay and 10 - 5 = 5 bytes are dropped. A limit of 1
  // leaves nothing for the tail, and a limit equal to the length drops nothing.
  const struct {
    std::string_view written;
    std::size_t keep_at_most;
    std::string_view kept;
    std::uint64_t dropped;
  } cases[] = {
      {"0123456789", 10, "0123456789", 0},
      {"0123456789", 11, "0123456789", 0},
      {"0123456789", 4, "0189", 6},
      {"0123456789", 5, "01289", 5},  // the head takes the odd byte
      {"0123456789", 1, "0", 9},
      {"0123456789", 0, "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep_at_most);
    auto pipe = qv_testkit::make_pipe();
    auto receiver = start_pipe_reader(std::move(pipe.read_end), {}, c.keep_at_most);
    ASSERT_TRUE(receiver);
    // Written byte by byte: the reader meets the stream in pieces of any size.
    for (const char byte : c.written)
      write_all(pipe.write_end, std::string_view(&byte, 1));
    pipe.write_end.reset();
    auto message = receiver->receive_until(qv_base::deadline_after(10s));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->bytes, c.kept);
    EXPECT_EQ(message->dropped_bytes, c.dropped);
  }
}

}  // namespace
