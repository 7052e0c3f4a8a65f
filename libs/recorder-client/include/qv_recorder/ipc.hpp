#pragma once
// The session recorder's socket, as far as this client speaks it: one request
// frame and one reply frame on a fresh connection. A frame is a 32-bit
// little-endian byte count and that many bytes of SSZ.
//
// Request (an SSZ union; the recorder knows eight kinds, selectors 0 to 7,
// of which this client only ever sends one):
//   4  SpawnDaemon, one byte, always 0: start the unified daemon on the
//      caller's behalf. The whole frame is 02 00 00 00 04 00.
// Response:
//   0  Started, three u64 (exactly 24 bytes) the client does not interpret
//   1  Refused, the rest of the frame: the recorder's reason, bytes that need
//      not be UTF-8
// Any other selector, an empty reply or a Started body of another size is
// undecodable. A reply holds at most 65536 bytes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <variant>

#include <qv_base/io_error.hpp>
#include <qv_ssz/ssz.hpp>

namespace qv_recorder::ipc {

using SpawnDaemon = qv_ssz::Alt<4, std::uint8_t>;
using Request = std::variant<SpawnDaemon>;

using Started = qv_ssz::Alt<0, std::array<std::uint64_t, 3>>;
using Refused = qv_ssz::Alt<1, qv_ssz::Bytes>;
using Response = std::variant<Started, Refused>;

inline constexpr std::size_t kMaxResponseBytes = 65536;

// One daemon-spawn exchange with the recorder listening at `socket_path`,
// blocking the calling thread:
//  - `timeout` bounds each send, each receive and the connect (a listener
//    whose queue is full cannot hold the caller for longer); zero is refused
//    as InvalidInput;
//  - the path is checked as any socket address (InvalidInput);
//  - a failed connect, send or receive is the operating system's error, a
//    time-out TimedOut;
//  - a reply announcing more than kMaxResponseBytes is InvalidData "IPC
//    answer of <n> bytes exceeds 65536", and nothing of it is read;
//  - a reply cut short is UnexpectedEof; one that does not decode is
//    InvalidData "undecodable IPC answer: <the decoder's description>".
// The socket is closed before returning, whatever the outcome.
[[nodiscard]] std::expected<Response, qv_base::IoError> request_daemon_spawn_blocking(
    const std::filesystem::path& socket_path, std::chrono::nanoseconds timeout);

}  // namespace qv_recorder::ipc
