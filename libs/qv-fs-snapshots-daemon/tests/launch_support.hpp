#pragma once
// What the tests of launched children share, sandboxed or elevated: a
// throw-away identity, request texts as bytes, the caller's streams as pipes,
// and running the daemon's side until something has happened.

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "qv_base/read_all.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/server/received_fd_guard.hpp"
#include "qv_platform/child_process_calls.hpp"

namespace qv_fs_snapshots_daemon::server::launch_testing {

using types::ByteString;

// A user and group without an entry in the user database.
constexpr std::uint32_t kUser = 4242;
// Long enough for a loaded CI machine, short enough that a hang fails fast.
constexpr std::chrono::seconds kDeadline{20};

inline ByteString bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

inline std::vector<ByteString> bytes_of_all(std::initializer_list<std::string_view> texts) {
  std::vector<ByteString> all;
  for (const auto text : texts)
    all.push_back(bytes_of(text));
  return all;
}

inline std::vector<ByteString> bytes_of_all(const std::vector<std::string>& texts) {
  std::vector<ByteString> all;
  for (const auto& text : texts)
    all.push_back(bytes_of(text));
  return all;
}

struct PipeEnds {
  qv_base::UniqueFd read;
  qv_base::UniqueFd write;
};

inline PipeEnds make_pipe() {
  auto ends = qv_platform::child_process::open_pipe();
  EXPECT_TRUE(ends.has_value());
  return {std::move(ends->read), std::move(ends->write)};
}

inline ReceivedFdGuard received(std::vector<qv_base::UniqueFd> fds) {
  ReceivedFdGuard guard;
  guard.append(fds);
  return guard;
}

// The child's three streams: stdin at its end at once, stdout and stderr
// read back by the test.
struct CallerStreams {
  ReceivedFdGuard fds;
  qv_base::UniqueFd out;
  qv_base::UniqueFd err;
};

inline CallerStreams caller_streams() {
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  std::vector<qv_base::UniqueFd> fds;
  fds.push_back(std::move(in.read));
  fds.push_back(std::move(out.write));
  fds.push_back(std::move(err.write));
  return {received(std::move(fds)), std::move(out.read), std::move(err.read)};
}

inline std::string read_to_end(const qv_base::UniqueFd& fd) {
  return qv_base::read_all(fd.get()).value_or("<unreadable>");
}

// Runs `io` in short slices until `done` holds or kDeadline passes; whether
// it holds.
inline bool run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace qv_fs_snapshots_daemon::server::launch_testing
