#pragma once
// Filling a buffer from a non-blocking descriptor without holding up the
// runtime: it waits for readiness between reads.
//
//   std::array<std::uint8_t, 4> prefix;
//   auto read = co_await read_exact_async_fd(input, prefix);
//   if (!read && read.error().kind() == qv_base::IoErrorKind::UnexpectedEof) ...

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <expected>
#include <span>

#include "qv_base/io_error.hpp"

namespace qv_fs_snapshots_daemon {

// Success once `buffer` is full (at once when empty). The end of the input
// before that, however many bytes came, is an UnexpectedEof error "stdin
// closed before the complete frame was read"; other read errors are
// returned as the system reported them.
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::IoError>> read_exact_async_fd(
    asio::posix::stream_descriptor& input, std::span<std::uint8_t> buffer);

}  // namespace qv_fs_snapshots_daemon
