#pragma once
// The frame of the daemon's socket and of its standard-input mode, used in both
// directions: a 4-byte big-endian body length (unlike the little-endian
// task-manager frames), then the SSZ body. One request frame and one reply
// frame per connection.
//
// The daemon runs as root and reads lengths announced by any local client, so
// a frame body above 16 MiB is refused from its length word alone, before
// anything is allocated for it; the connection is then closed without reply.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_ssz/decode_error.hpp"
#include "qv_ssz/frame.hpp"

namespace qv_fs_snapshots_daemon::types {

inline constexpr std::size_t kMaxDaemonFrameBody = std::size_t{16} << 20;

// How the daemon reads requests: bounded.
inline constexpr qv_ssz::FrameFormat kDaemonRequestFrameFormat{
    .order = qv_ssz::ByteOrder::big_endian,
    .max_body_size = kMaxDaemonFrameBody,
};
// How replies travel: a client trusts the daemon it asked, and a long snapshot
// listing must not turn into a missing reply.
inline constexpr qv_ssz::FrameFormat kDaemonReplyFrameFormat{
    .order = qv_ssz::ByteOrder::big_endian,
    .max_body_size = std::nullopt,
};

// Reading a frame failed (closed, short, too long, I/O), or its body did not
// decode. Either way no reply is owed.
using DaemonFrameError = std::variant<qv_ssz::FrameError, qv_ssz::DecodeError>;

// A one-line description for the log, e.g. "frame length 20000000 exceeds
// maximum 16777216" or "undecodable body: UnionSelectorInvalid(36)".
[[nodiscard]] std::string to_string(const DaemonFrameError& error);

// Daemon side (blocking; the descriptor may be a socket or standard input).
[[nodiscard]] std::expected<Request, DaemonFrameError> read_request_frame(int fd);
[[nodiscard]] std::expected<void, qv_ssz::FrameError> write_response_frame(
    int fd, const Response& response);

// Client side, the mirror image.
[[nodiscard]] std::expected<void, qv_ssz::FrameError> write_request_frame(int fd,
                                                                          const Request& request);
[[nodiscard]] std::expected<Response, DaemonFrameError> read_response_frame(int fd);

}  // namespace qv_fs_snapshots_daemon::types
