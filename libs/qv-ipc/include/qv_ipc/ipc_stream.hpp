#pragma once
// A connected Unix-domain stream socket, owned exclusively and driven by the
// asio runtime it was connected on. Dropping the stream closes the socket.
//
// The operations are the usual byte-stream ones. A reader and a writer may
// work at the same time (one read and one write in flight), which is how a
// protocol client splits the stream into its receiving and sending sides.
// Code that needs the asio socket itself includes ipc_stream_socket.hpp.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <system_error>

namespace qv_ipc {

class IpcStream {
 public:
  // The asio socket, defined in ipc_stream_socket.hpp.
  struct Socket;

  explicit IpcStream(std::unique_ptr<Socket> socket) noexcept;
  IpcStream(IpcStream&&) noexcept;
  IpcStream& operator=(IpcStream&&) noexcept;
  ~IpcStream();

  // Reads at least one byte into `buffer` (unless it is empty) and returns
  // how many; 0 means the peer closed its side.
  asio::awaitable<std::expected<std::size_t, std::error_code>> read(std::span<std::uint8_t> buffer);

  // Writes at least one byte of `bytes` (unless it is empty) and returns how
  // many were taken.
  asio::awaitable<std::expected<std::size_t, std::error_code>> write(
      std::span<const std::uint8_t> bytes);

  // Writes from `buffers` in order with one gathering send; returns how many
  // bytes were taken, at least one unless all are empty.
  asio::awaitable<std::expected<std::size_t, std::error_code>> write_vectored(
      std::span<const std::span<const std::uint8_t>> buffers);

  // Writes all of `bytes`, however many sends that takes.
  asio::awaitable<std::expected<void, std::error_code>> write_all(
      std::span<const std::uint8_t> bytes);

  // A socket buffers nothing on our side, so there is nothing to wait for.
  asio::awaitable<std::expected<void, std::error_code>> flush();

  // Ends the sending direction: the peer reads end of stream, and reading
  // from the peer goes on.
  std::expected<void, std::error_code> shutdown();

  [[nodiscard]] int native_handle() const;
  [[nodiscard]] Socket& socket() noexcept { return *socket_; }

 private:
  std::unique_ptr<Socket> socket_;
};

}  // namespace qv_ipc
