/*
 * Fills a caller's buffer through repeated partial reads, suspending the coroutine while input is
 * lacking, and hands back end of input and system errors as values instead of exceptions.
 */
#include "read_exact_async_fd.hpp"

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>

namespace qv_fs_snapshots_daemon {

asio::awaitable<std::expected<void, qv_base::IoError>> read_exact_async_fd(
    asio::posix::stream_descriptor& input, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // Would-block waits for readiness and interrupted reads are retried
    // inside the descriptor's read.
    std::error_code error;
    // A read may bring fewer bytes than asked for, so the next one continues at `filled`: with 4
    // wanted and 3 received, 1 is requested.
    const std::size_t count = co_await input.async_read_some(
        asio::buffer(buffer.subspan(filled).data(), buffer.size() - filled),
        asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) {
      co_return std::unexpected(qv_base::IoError(
          qv_base::IoErrorKind::UnexpectedEof, "stdin closed before the complete frame was read"));
    }
    if (error)
      co_return std::unexpected(qv_base::IoError::from_os(error));
    filled += count;
  }
  co_return std::expected<void, qv_base::IoError>{};
}

}  // namespace qv_fs_snapshots_daemon
