/*
 * Runs the daemon's stdin mode in the test process, with one pipe as its input and another as its
 * output. A test usually feeds length-prefixed request frames, closes the write end to mark the
 * end of input, runs the mode on `io_` and then compares the result, the frames written back and
 * the captured events. Feeding comes before the run because both happen on the test thread. Only
 * the test that ends the mode with SIGTERM keeps the input open, and it needs a second thread to
 * read the reply and send the signal.
 */
#include "qv_fs_snapshots_daemon/stdin_mode.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "mode_support.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/pipe.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::testing;

// No allowlist: a ZFS request is refused with an error reply.
const types::Request kFailingRequest = types::request::ValidateZfsDataset{text("pool/ws")};

// The fixture owns all four pipe ends. Closing the input's write end means the end of input, and
// closing the output's read end means that the reader has gone.
class StdinModeTest : public ::testing::Test {
 protected:
  // A mode ended by a signal leaves its last reply to finish on a thread of
  // its own, which then posts to `io_`: let it, before `io_` goes away.
  void TearDown() override {
    { const ShutdownSignals released = std::move(signals_); }
    // The earlier run may have left the context stopped, and `run_for()` would then do nothing.
    // With the signal waits released above, it returns as soon as the last work is done.
    io_.restart();
    io_.run_for(std::chrono::seconds(30));  // a hang guard only
  }

  // Overwrites both descriptors in the options. `get()` only lends them, so the fixture can still
  // close the ends afterwards.
  ModeResult run(StdinModeOptions options = {}) {
    options.input_fd = input_.read_end.get();
    options.output_fd = output_.write_end.get();
    return qv_testkit::run_awaitable(io_, run_stdin_mode(state_, signals_, std::move(options)));
  }

  void feed(std::string_view bytes) const {
    // Nothing reads the pipe yet, so the bytes must fit into its buffer; a larger input would need
    // a thread that writes during the run.
    ASSERT_EQ(::write(input_.write_end.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // What the mode wrote; call once its run has returned.
  std::string written() {
    // The loop below ends when `read` reports the end of the pipe, which needs the write end
    // closed. The mode writes to this same descriptor, so closing it any earlier would cost
    // replies.
    output_.write_end.reset();
    std::string out;
    std::array<char, 4096> chunk{};
    for (ssize_t count; (count = ::read(output_.read_end.get(), chunk.data(), chunk.size())) > 0;)
      out.append(chunk.data(), static_cast<std::size_t>(count));
    return out;
  }

  static std::string error_text(const ModeResult& result) {
    return result ? std::string("<success>") : result.error().text();
  }

  qv_trace::CaptureSubscriber capture_;
  qv_trace::ScopedSubscriber installed_{capture_};
  asio::io_context io_;
  ShutdownSignals signals_ = ShutdownSignals::install(io_.get_executor()).value();
  std::shared_ptr<server::DaemonState> state_ = server::DaemonState::new_with_options({});
  qv_testkit::Pipe input_ = qv_testkit::make_pipe();
  qv_testkit::Pipe output_ = qv_testkit::make_pipe();
};

// One run of the mode, with its whole input written up front.
struct InputCase {
  // Also becomes the name of the test case, through `NameFromLabel`.
  std::string label;
  std::string input;    // then the end of input
  std::string result;   // "<success>", or the error's text (a prefix for decode errors)
  std::string replies;  // the frames written back, in order
};

// An input that ends inside a prefix is a success, even after three bytes; once the prefix is
// complete, a missing body byte is an error. The bound is 16 << 20 = 16777216, and a length one
// above it is refused with no body sent. Frames ahead of a bad one still get their replies.
std::vector<InputCase> input_cases() {
  const std::string ping = request_frame(types::request::Ping{});
  const std::string ok = reply_frame(types::success_reply());
  const std::string eof_in_body = "stdin closed before the complete frame was read";
  return {
      {"empty input", "", "<success>", ""},
      {"one byte of a prefix", std::string(1, '\0'), "<success>", ""},
      {"three bytes of a prefix", std::string(3, '\0'), "<success>", ""},
      {"a ten byte body cut after four", length_prefix(10) + "abcd", eof_in_body, ""},
      {"an empty body", length_prefix(0), "SSZ decode error: ", ""},
      {"an unknown selector", length_prefix(1) + "\xff", "SSZ decode error: ", ""},
      {"a body above the bound", length_prefix((16U << 20) + 1),
       "frame length 16777217 exceeds maximum 16777216", ""},
      {"two frames in one burst", ping + ping, "<success>", ok + ok},
      {"an undecodable frame after a good one", ping + length_prefix(1) + "\xff",
       "SSZ decode error: ", ok},
  };
}

class StdinModeInput : public StdinModeTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(StdinModeInput, EndsAsTheInputDecides) {
  const InputCase& row = GetParam();
  feed(row.input);
  input_.write_end.reset();

  const ModeResult result = run();

  // The text of a decode error goes on after its prefix, so only the start is compared; the
  // failure message prints the whole text.
  EXPECT_TRUE(error_text(result).starts_with(row.result)) << error_text(result);
  // Frames are binary, so both sides are turned into hex to keep a mismatch readable.
  EXPECT_EQ(to_hex(text(written())), to_hex(text(row.replies)));
  // Holds for each row: the state is shutting down after an error just as after a plain end of
  // input.
  EXPECT_TRUE(state_->is_shutting_down());
}

INSTANTIATE_TEST_SUITE_P(Cases, StdinModeInput, ::testing::ValuesIn(input_cases()),
                         qv_testkit::NameFromLabel{});

#ifdef __SANITIZE_ADDRESS__
}  // namespace

// The address sanitizer's runtime has it; g++ ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*,
                                                                           std::size_t),
                                                         void (*on_free)(const volatile void*));

namespace {

// The largest single allocation since it was last reset, seen through the
// address sanitizer's allocator hooks.
std::atomic<std::size_t> largest_stdin_allocation{0};

// Runs inside the allocator, on whichever thread allocates, so it must not allocate itself. A
// failed exchange reloads `seen`, and the loop ends once the stored size is at least `size`: with
// 4096 stored, an allocation of 100 changes nothing and one of 70000 replaces it.
void note_stdin_allocation(const volatile void*, std::size_t size) {
  std::size_t seen = largest_stdin_allocation.load(std::memory_order_relaxed);
  while (size > seen && !largest_stdin_allocation.compare_exchange_weak(seen, size)) {
  }
}
// The hooks are installed as a pair, but a free cannot raise the maximum.
void note_stdin_free(const volatile void*) {}
#endif

// The prefix announces 16 MiB, the largest length allowed, and only four bytes follow.
TEST_F(StdinModeTest, ABodyGrowsWithItsBytesNotWithItsAnnouncedLength) {
#ifdef __SANITIZE_ADDRESS__
  // Static, so that repeating the test in one process does not install the hooks a second time.
  static const int installed =
      __sanitizer_install_malloc_and_free_hooks(note_stdin_allocation, note_stdin_free);
  ASSERT_NE(installed, 0);
  feed(length_prefix(16U << 20) + "abcd");
  input_.write_end.reset();
  // Reset after feeding, so the strings the test builds for itself do not count.
  largest_stdin_allocation = 0;

  const ModeResult result = run();

  EXPECT_EQ(error_text(result), "stdin closed before the complete frame was read");
  // The limit of 1 MiB is a sixteenth of the announced length: a buffer sized from the prefix
  // would exceed it, while one that grows with four bytes stays far below.
  EXPECT_LT(largest_stdin_allocation.load(), std::size_t{1} << 20);
#else
  GTEST_SKIP() << "allocations are watched through the address sanitizer's hooks (ci preset)";
#endif
}

// Input that ends by itself is logged as completed, not as a graceful shutdown;
// SighupChangesNothingAndSigtermEndsTheWaitGracefully checks the reverse.
TEST_F(StdinModeTest, AnEmptyInputCompletesWithATotalOfNoRequests) {
  input_.write_end.reset();

  ASSERT_TRUE(run().has_value());

  const auto completed = find_event(capture_, "Stdin mode processing completed");
  ASSERT_TRUE(completed.has_value());
  EXPECT_EQ(completed->field("total_requests"), "0");
  EXPECT_EQ(count_events(capture_, "Graceful stdin-mode shutdown completed"), 0U);
}

TEST_F(StdinModeTest, AFailingRequestIsAnsweredAndTheNextOneStillRead) {
  feed(request_frame(kFailingRequest) + request_frame(types::request::Ping{}));
  input_.write_end.reset();

  ASSERT_TRUE(run().has_value());

  const std::string out = written();
  const std::string ok = reply_frame(types::success_reply());
  // The ping's reply is known byte for byte and comes last, so whatever precedes it is the answer
  // to the refused request, whose wording is left open here.
  ASSERT_TRUE(out.ends_with(ok));
  const std::string first = out.substr(0, out.size() - ok.size());
  // Makes sure there is a body behind the header before the header is cut off for decoding.
  ASSERT_GT(first.size(), qv_ssz::frame_header_size);
  const auto refused =
      types::from_ssz_bytes<types::Response>(text(first.substr(qv_ssz::frame_header_size)));
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<types::response::ErrorText>(*refused));
}

TEST_F(StdinModeTest, RequestsAreCountedFromOne) {
  feed(request_frame(types::request::Ping{}) + request_frame(types::request::Ping{}));
  input_.write_end.reset();

  ASSERT_TRUE(run().has_value());

  std::vector<std::string> sent;
  for (const auto& event : capture_.events()) {
    // An event without the field adds "?", so it shows up as a mismatch instead of being dropped.
    if (event.message == "Response sent as binary SSZ")
      sent.push_back(event.field("request_count").value_or("?"));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(find_event(capture_, "Stdin mode processing completed")->field("total_requests"), "2");
}

TEST_F(StdinModeTest, SighupChangesNothingAndSigtermEndsTheWaitGracefully) {
  // Sent before the mode runs; the handlers are already installed by the fixture, so the signal is
  // kept until the mode takes it.
  send_to_self(SIGHUP);
  feed(request_frame(types::request::Ping{}));
  std::string reply;
  std::jthread parent([&] {
    // The reply proves the mode went on after SIGHUP; it then waits for
    // the next frame, which never comes.
    const std::string expected = reply_frame(types::success_reply());
    // The output pipe stays open during the run, so the thread cannot read to its end. It reads
    // exactly the length of one reply, in pieces if need be.
    reply.resize(expected.size());
    std::size_t have = 0;
    while (have < reply.size()) {
      const ssize_t count =
          ::read(output_.read_end.get(), reply.data() + have, reply.size() - have);
      if (count <= 0)
        break;
      have += static_cast<std::size_t>(count);
    }
    // Also reached when the read fails or ends early, so the mode is stopped in that case too.
    send_to_self(SIGTERM);
  });

  const ModeResult result = run();
  parent.join();

  EXPECT_TRUE(result.has_value()) << error_text(result);
  EXPECT_EQ(reply, reply_frame(types::success_reply()));
  EXPECT_EQ(count_events(capture_, "Received SIGHUP, ignoring (daemon is a background service)"),
            1U);
  const auto graceful = find_event(capture_, "Graceful stdin-mode shutdown completed");
  ASSERT_TRUE(graceful.has_value());
  EXPECT_EQ(graceful->field("signal"), "SIGTERM");
  EXPECT_EQ(find_event(capture_, "Received SIGTERM, shutting down")->field("operation"),
            "shutdown");
  EXPECT_EQ(count_events(capture_, "Stdin mode processing completed"), 0U);
}

// Writing to a pipe without a reader fails with EPIPE, number 32. It also raises SIGPIPE, whose
// default action would end the test process, so the test depends on that signal not being left at
// its default.
TEST_F(StdinModeTest, AReaderThatWentAwayEndsTheModeWithTheWriteError) {
  output_.read_end.reset();
  feed(request_frame(types::request::Ping{}));
  input_.write_end.reset();

  EXPECT_EQ(error_text(run()), "Broken pipe (os error 32)");
}

// The undecodable frame is the primary failure, and both cleanup steps fail after it. The outer
// pair holds the decode error and the cleanup; the cleanup is itself such a pair, with the failed
// kill as its primary part and the failed unmount as its cleanup part.
TEST_F(StdinModeTest, EveryStepFailingNestsTheCleanupInTheResult) {
  auto kill_host = std::make_shared<qv_testkit::HostCallsTwin>();
  kill_host->fail_next(qv_platform::HostCall::Kill, EPERM);
  auto sessions = server::ActiveSessions::create({.host = kill_host});
  sessions->register_session(999999);
  feed(length_prefix(1) + "\xff");
  input_.write_end.reset();

  const ModeResult result = run(
      {.session_grace = std::chrono::seconds(0),
       .active_sessions = sessions,
       .stop_transports =
           [](server::DaemonState&) -> asio::awaitable<std::expected<void, qv_base::ErrorChain>> {
         co_return std::unexpected(qv_base::ErrorChain("failed to unmount QuorvelFS FUSE: busy"));
       }});

  ASSERT_FALSE(result.has_value());
  const std::string text = result.error().text();
  // The start and the end are compared separately because the rest of the decode error's text lies
  // between them.
  EXPECT_TRUE(
      text.starts_with("stdin daemon shutdown: primary operation failed: SSZ decode error: "))
      << text;
  EXPECT_TRUE(text.ends_with(
      "; cleanup failed: stdin active-session and QuorvelFS transport cleanup: primary operation "
      "failed: failed to kill sandbox session 999999: Operation not permitted (os error 1); "
      "cleanup failed: failed to unmount QuorvelFS FUSE: busy"))
      << text;
}

}  // namespace
