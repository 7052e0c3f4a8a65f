/*
 * Builds, splits, reads and writes frames: a four-byte length word in either byte order, then that
 * many body bytes. Reading takes the header first and checks the length against the format's
 * maximum before any room is made for the body, which then arrives in growing steps. Writing
 * checks the size first, so a refused body puts nothing on the descriptor. Reading from a
 * descriptor wraps it as a ReadSome and shares the path of any other stream. Failures come back as
 * a FrameError whose kind decides which of its other fields carry a value.
 */
#include "qv_ssz/frame.hpp"

#include <algorithm>
#include <cerrno>
#include <ostream>

#include "qv_platform/host_calls.hpp"

namespace qv_ssz {
namespace {

FrameError error_of(FrameErrorKind kind) {
  FrameError error;
  error.kind = kind;
  return error;
}

FrameError too_long(std::uint64_t length, std::uint64_t maximum) {
  FrameError error = error_of(FrameErrorKind::too_long);
  error.length = length;
  error.maximum = maximum;
  return error;
}

FrameError short_read(std::uint64_t received, std::uint64_t needed) {
  FrameError error = error_of(FrameErrorKind::short_read);
  error.received = received;
  error.needed = needed;
  return error;
}

FrameError io_failure(std::error_code code) {
  FrameError error = error_of(FrameErrorKind::io);
  error.io_error = code;
  return error;
}

// The maximum itself is allowed and a format without one accepts any size. With a maximum of 16, a
// body of 16 passes and one of 17 gives too_long(17, 16).
std::expected<void, FrameError> check_size(std::size_t body_size, const FrameFormat& format) {
  if (format.max_body_size && body_size > *format.max_body_size) {
    return std::unexpected(too_long(body_size, *format.max_body_size));
  }
  return {};
}

// Fills `into` completely. `already` counts the frame bytes read before, so a short
// read reports its position within the whole frame.
std::expected<void, FrameError> read_exactly(const ReadSome& read_some,
                                             std::span<std::uint8_t> into, std::uint64_t already,
                                             std::uint64_t frame_size) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    auto got = read_some(into.subspan(filled));
    if (!got)
      return std::unexpected(io_failure(got.error()));
    // A read of zero bytes counts as the end of the stream. Only when no byte of the frame has
    // arrived is that `closed`, an end between two frames; after 2 of the 4 header bytes it is
    // short_read(2, 4).
    if (*got == 0) {
      if (already + filled == 0)
        return std::unexpected(error_of(FrameErrorKind::closed));
      return std::unexpected(short_read(already + filled, frame_size));
    }
    // A stream may hand over less than was asked for, so the next round offers only the part still
    // unfilled.
    filled += *got;
  }
  return {};
}

// Reads a body of `length` bytes, growing the buffer only as bytes arrive, so a peer
// that announces a large frame and then stalls holds at most twice what it sent
// plus one step, never the whole announced length.
std::expected<Bytes, FrameError> read_body(const ReadSome& read_some, std::size_t length) {
  const std::uint64_t frame_size = frame_header_size + length;
  Bytes body;
  // A length of zero skips the loop and gives an empty body without touching the stream.
  while (body.size() < length) {
    // Taken before grow_body changes the size: the arguments of the call below may be evaluated in
    // any order, so body.size() there could already include the new room.
    const std::size_t filled = body.size();
    if (auto got = read_exactly(read_some, grow_body(body, length), frame_header_size + filled,
                                frame_size);
        !got) {
      return std::unexpected(got.error());
    }
  }
  return body;
}

// Writes all of `bytes`. Sockets are written with MSG_NOSIGNAL so that a
// peer that went away is an EPIPE error, not a SIGPIPE that ends the whole
// process; anything else (a pipe, a file) with plain writes.
std::expected<void, FrameError> write_all(int fd, ByteView bytes) {
  qv_platform::HostCalls& host = *qv_platform::posix_host_calls();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto sent = host.send_all(fd, text);
  // Not a socket: the first send failed, so nothing went out yet.
  if (!sent && sent.error().call == qv_platform::HostCall::Send && sent.error().code == ENOTSOCK)
    sent = host.write_all(fd, text);
  // The code is an errno value, so with the system category callers can compare it with std::errc
  // conditions.
  if (!sent)
    return std::unexpected(io_failure(std::error_code(sent.error().code, std::system_category())));
  return {};
}

}  // namespace

// Adds room at the end of `body` and returns just that new part, which the next growth may
// invalidate. `body` must not be longer than `length`, as the subtraction is unsigned. A length of
// 10000 is reached in steps of 4096, 4096 and 1808.
std::span<std::uint8_t> grow_body(Bytes& body, std::size_t length) {
  // The first room made for a body; later room doubles what has arrived.
  constexpr std::size_t first_step = 4096;
  const std::size_t filled = body.size();
  const std::size_t room = std::min(length - filled, std::max(first_step, filled));
  // Exactly this much: a vector left to grow by itself may take twice.
  body.reserve(filled + room);
  body.resize(filled + room);
  return std::span(body).subspan(filled);
}

std::string to_string(const FrameError& error) {
  switch (error.kind) {
    case FrameErrorKind::too_long:
      return "frame length " + std::to_string(error.length) + " exceeds maximum " +
             std::to_string(error.maximum);
    case FrameErrorKind::closed:
      return "stream closed";
    case FrameErrorKind::short_read:
      return "stream ended after " + std::to_string(error.received) + " of " +
             std::to_string(error.needed) + " frame bytes";
    case FrameErrorKind::io:
      return error.io_error.message();
  }
  return "unknown frame error";
}

std::ostream& operator<<(std::ostream& out, const FrameError& error) {
  return out << to_string(error);
}

std::array<std::uint8_t, frame_header_size> encode_frame_header(std::size_t body_size,
                                                                ByteOrder order) {
  const auto length = static_cast<std::uint32_t>(body_size);
  std::array<std::uint8_t, frame_header_size> header{};
  for (std::size_t i = 0; i < frame_header_size; ++i) {
    // Little endian shifts by 0, 8, 16, 24 and big endian by 24, 16, 8, 0, so a length of 0x0102
    // becomes 02 01 00 00 or 00 00 01 02.
    const std::size_t shift = order == ByteOrder::little_endian ? 8 * i : 8 * (3 - i);
    header[i] = static_cast<std::uint8_t>(length >> shift);
  }
  return header;
}

std::expected<std::uint32_t, FrameError> decode_frame_header(
    std::span<const std::uint8_t, frame_header_size> header, const FrameFormat& format) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < frame_header_size; ++i) {
    const std::size_t shift = format.order == ByteOrder::little_endian ? 8 * i : 8 * (3 - i);
    // Widened before the shift: a byte alone would be promoted to a signed int, and shifting that
    // by 24 could reach the sign bit.
    length |= static_cast<std::uint32_t>(header[i]) << shift;
  }
  if (auto fits = check_size(length, format); !fits)
    return std::unexpected(fits.error());
  return length;
}

// Keeps what `out` already holds, so frames can be queued back to back. `body` must not view into
// `out`, because the reserve may move its storage.
void append_frame(ByteView body, ByteOrder order, Bytes& out) {
  const auto header = encode_frame_header(body.size(), order);
  out.reserve(out.size() + header.size() + body.size());
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
}

Bytes encode_frame(ByteView body, ByteOrder order) {
  Bytes out;
  append_frame(body, order, out);
  return out;
}

// Takes the first frame off the front of `buffer`. The body is a view into that buffer, and
// frame_size tells the caller how far to advance. A short_read means more bytes are needed:
// `needed` is 4 until the header is whole, then the full frame size, so 3 0 0 0 9 in little endian
// gives 5 of 7.
std::expected<FrameView, FrameError> split_frame(ByteView buffer, const FrameFormat& format) {
  if (buffer.size() < frame_header_size) {
    return std::unexpected(short_read(buffer.size(), frame_header_size));
  }
  const auto length = decode_frame_header(buffer.first<frame_header_size>(), format);
  if (!length)
    return std::unexpected(length.error());
  const std::size_t frame_size = frame_header_size + *length;
  if (buffer.size() < frame_size)
    return std::unexpected(short_read(buffer.size(), frame_size));
  return FrameView{.body = buffer.subspan(frame_header_size, *length), .frame_size = frame_size};
}

std::expected<Bytes, FrameError> read_frame(const ReadSome& read_some, const FrameFormat& format) {
  std::array<std::uint8_t, frame_header_size> header{};
  if (auto got = read_exactly(read_some, header, 0, frame_header_size); !got) {
    return std::unexpected(got.error());
  }
  // A refused length returns here with the body still unread, so the stream is then not at the
  // start of a frame.
  const auto length = decode_frame_header(header, format);
  if (!length)
    return std::unexpected(length.error());
  return read_body(read_some, *length);
}

std::expected<Bytes, FrameError> read_frame(int fd, const FrameFormat& format) {
  const ReadSome read_fd =
      [fd](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
    const auto got = qv_platform::posix_host_calls()->read(
        fd, {reinterpret_cast<char*>(into.data()), into.size()});
    if (!got)
      return std::unexpected(std::error_code(got.error().code, std::system_category()));
    // Zero is passed on as it is; read_exactly turns it into `closed` or `short_read`.
    return *got;
  };
  return read_frame(read_fd, format);
}

// Header and body go out in separate writes, so after an io error part of the frame may already
// have been sent.
std::expected<void, FrameError> write_frame(int fd, ByteView body, const FrameFormat& format) {
  if (auto fits = check_size(body.size(), format); !fits)
    return fits;
  const auto header = encode_frame_header(body.size(), format.order);
  if (auto sent = write_all(fd, header); !sent)
    return sent;
  return write_all(fd, body);
}

}  // namespace qv_ssz
