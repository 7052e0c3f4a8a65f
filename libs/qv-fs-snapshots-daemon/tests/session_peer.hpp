#pragma once
// The session end of a relay, for tests: accepts one connection on a Unix
// socket, runs a script (send messages, read some), then reads everything
// left until the end of the stream.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_ssz/codec.hpp"
#include "qv_task_manager_wire/task_manager_wire_io.hpp"

namespace qv_fs_snapshots_daemon::session_peer {

using qv_core::task_manager_wire::TaskManagerMessage;

// Splits a stream of frames as the session reads it.
inline std::vector<TaskManagerMessage> decode_frames(const qv_ssz::Bytes& stream) {
  std::vector<TaskManagerMessage> messages;
  std::size_t at = 0;
  while (stream.size() - at >= 4) {
    const std::uint32_t length = qv_ssz::load_u32_le(std::span(stream).subspan(at, 4));
    auto message = TaskManagerMessage::from_ssz_bytes(std::span(stream).subspan(at + 4, length));
    EXPECT_TRUE(message.has_value());
    messages.push_back(*message);
    at += 4 + length;
  }
  EXPECT_EQ(at, stream.size()) << "a partial frame at the end";
  return messages;
}

// The data of every pipe chunk of `stream` (0 stdout, 1 stderr), in order.
inline std::string chunks_of_stream(const std::vector<TaskManagerMessage>& messages,
                                    std::uint8_t stream) {
  std::string text;
  for (const auto& message : messages) {
    if (const auto* chunk = std::get_if<TaskManagerMessage::CommandChunk>(&message.value)) {
      EXPECT_TRUE(chunk->value.text_a.empty());
      if (chunk->value.stream == stream)
        text.append(chunk->value.data.begin(), chunk->value.data.end());
    }
  }
  return text;
}

// What the session does once connected, before it reads everything that is
// left until the end of the stream. Messages it reads itself go to `received`.
using SessionScript = std::function<asio::awaitable<void>(
    asio::local::stream_protocol::socket& socket, std::vector<TaskManagerMessage>& received)>;

inline asio::awaitable<void> send_each(asio::local::stream_protocol::socket& socket,
                                       std::vector<TaskManagerMessage> messages) {
  for (const auto& message : messages) {
    auto written = co_await qv_core::task_manager_wire::write_to(message, socket);
    EXPECT_TRUE(written.has_value());
  }
}

// A session that sends `messages` as soon as it is connected.
inline SessionScript sending(std::vector<TaskManagerMessage> messages) {
  return [messages](asio::local::stream_protocol::socket& socket,
                    std::vector<TaskManagerMessage>&) { return send_each(socket, messages); };
}

// The session the tests play: accepts one relay connection on a socket,
// runs a script, then reads until the end of the stream. It runs on the
// io_context it was made with, beside the daemon's side.
class PlayedSession {
 public:
  PlayedSession(asio::io_context& io, const std::filesystem::path& socket_path)
      : acceptor_(io, asio::local::stream_protocol::endpoint(socket_path.string())) {}

  // Waits for the relay: `script` once it is connected; nullopt closes at
  // once. What an earlier play received is forgotten.
  void play(std::optional<SessionScript> script) {
    received_.clear();
    ended_ = false;
    asio::co_spawn(acceptor_.get_executor(), serve(std::move(script)), asio::detached);
  }

  // For a launch that never connects: there is no end to wait for.
  void expect_no_connection() { ended_ = true; }

  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] const std::vector<TaskManagerMessage>& received() const { return received_; }

  // The last exit code the relay sent.
  [[nodiscard]] std::optional<std::uint32_t> exit_code() const {
    std::optional<std::uint32_t> code;
    for (const auto& message : received_)
      if (const auto* exit = std::get_if<TaskManagerMessage::ExitCode>(&message.value))
        code = exit->value;
    return code;
  }

  // What the relay sent from the child's pseudo-terminal, in order.
  [[nodiscard]] std::string terminal_output() const {
    std::string text;
    for (const auto& message : received_)
      if (const auto* chunk = std::get_if<TaskManagerMessage::PtyOutput>(&message.value))
        text.append(chunk->value.begin(), chunk->value.end());
    return text;
  }

 private:
  asio::awaitable<void> serve(std::optional<SessionScript> script) {
    std::error_code error;
    auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error || !script) {
      ended_ = true;
      co_return;
    }
    if (*script)
      co_await (*script)(socket, received_);
    qv_ssz::Bytes rest(1 << 20);
    const std::size_t count = co_await asio::async_read(
        socket, asio::buffer(rest), asio::redirect_error(asio::use_awaitable, error));
    rest.resize(count);
    for (auto& message : decode_frames(rest))
      received_.push_back(std::move(message));
    ended_ = true;
  }

  asio::local::stream_protocol::acceptor acceptor_;
  std::vector<TaskManagerMessage> received_;
  bool ended_ = false;
};

}  // namespace qv_fs_snapshots_daemon::session_peer
