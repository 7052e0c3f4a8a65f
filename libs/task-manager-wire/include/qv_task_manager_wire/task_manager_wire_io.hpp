#pragma once
// Reading and writing task-manager frames on asio streams (the daemon's end
// of a connected session socket). Kept apart from task_manager_wire.hpp so
// that users of the messages alone do not compile asio.

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "qv_task_manager_wire/task_manager_wire.hpp"

namespace qv_core::task_manager_wire {

namespace detail {

template <class AsyncWriteStream>
asio::awaitable<std::expected<void, FrameIoError>> write_all(AsyncWriteStream& stream,
                                                             std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::error_code error;
    const std::size_t written = co_await stream.async_write_some(
        asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::interrupted) {
      continue;
    }
    if (error) {
      co_return std::unexpected(FrameIoError::from_os(error));
    }
    if (written == 0) {
      co_return std::unexpected(FrameIoError::write_zero());
    }
    bytes = bytes.subspan(written);
  }
  co_return std::expected<void, FrameIoError>{};
}

template <class AsyncReadStream>
asio::awaitable<std::expected<void, FrameIoError>> read_exact(AsyncReadStream& stream,
                                                              std::span<std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::error_code error;
    const std::size_t received = co_await stream.async_read_some(
        asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::interrupted) {
      continue;
    }
    if (error == asio::error::eof || (!error && received == 0)) {
      co_return std::unexpected(FrameIoError::unexpected_eof());
    }
    if (error) {
      co_return std::unexpected(FrameIoError::from_os(error));
    }
    bytes = bytes.subspan(received);
  }
  co_return std::expected<void, FrameIoError>{};
}

}  // namespace detail

// Writes one frame of `message`. A body above kMaxFrameBodySize fails with
// invalid_input before anything is written. The stream is not flushed.
template <class AsyncWriteStream>
asio::awaitable<std::expected<void, FrameIoError>> write_to(const TaskManagerMessage& message,
                                                            AsyncWriteStream& stream) {
  Bytes body;
  message.encode_ssz(body);
  if (body.size() > kMaxFrameBodySize) {
    co_return std::unexpected(FrameIoError::too_long(FrameIoErrorKind::invalid_input, body.size()));
  }
  const auto header = qv_ssz::encode_frame_header(body.size(), qv_ssz::ByteOrder::little_endian);
  if (auto written = co_await detail::write_all(stream, header); !written) {
    co_return written;
  }
  co_return co_await detail::write_all(stream, body);
}

// Reads exactly one frame and decodes it. A length above 16 MiB fails with
// invalid_data and leaves the body unread; below it, the body grows as its
// bytes arrive (qv_ssz::grow_body), so a session that announces a large
// frame and sends little of it holds about twice what it sent, not what it
// announced.
template <class AsyncReadStream>
asio::awaitable<std::expected<TaskManagerMessage, FrameIoError>> read_from(
    AsyncReadStream& stream) {
  std::array<std::uint8_t, qv_ssz::frame_header_size> header{};
  if (auto read = co_await detail::read_exact(stream, header); !read) {
    co_return std::unexpected(std::move(read).error());
  }
  const std::uint32_t length = qv_ssz::load_u32_le(header);
  if (length > kMaxFrameBodySize) {
    co_return std::unexpected(FrameIoError::too_long(FrameIoErrorKind::invalid_data, length));
  }
  Bytes body;
  while (body.size() < length) {
    if (auto read = co_await detail::read_exact(stream, qv_ssz::grow_body(body, length)); !read) {
      co_return std::unexpected(std::move(read).error());
    }
  }
  auto message = TaskManagerMessage::from_ssz_bytes(body);
  if (!message) {
    co_return std::unexpected(FrameIoError::undecodable(message.error()));
  }
  co_return std::move(*message);
}

}  // namespace qv_core::task_manager_wire
