#pragma once
// Length-prefixed frames: a 4-byte unsigned body length, little- or big-endian by
// protocol, then exactly that many body bytes. Frames follow one another on a
// stream without separators.
//
// A reader checks the announced length against the protocol's maximum before it
// allocates anything, and then grows the body as its bytes arrive, so a hostile
// length word costs nothing and a stalled peer holds only about what it sent.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "qv_ssz/bytes.hpp"
#include "qv_ssz/codec.hpp"

namespace qv_ssz {

enum class ByteOrder : std::uint8_t { little_endian, big_endian };

// How one protocol frames its messages.
struct FrameFormat {
  ByteOrder order = ByteOrder::little_endian;
  // Largest body accepted (a body of exactly this size is allowed); none: any u32.
  std::optional<std::size_t> max_body_size;
};

inline constexpr std::size_t frame_header_size = 4;

enum class FrameErrorKind : std::uint8_t {
  too_long,    // the body exceeds the format's maximum; nothing was read or written past the header
  closed,      // the stream ended cleanly before the first byte of a frame
  short_read,  // the stream ended inside the length word or the body
  io,          // the read or write itself failed
};

struct FrameError {
  FrameErrorKind kind{};
  // too_long: the body length and the maximum.
  std::uint64_t length = 0;
  std::uint64_t maximum = 0;
  // short_read: bytes of the frame received and bytes the frame needs (header included).
  std::uint64_t received = 0;
  std::uint64_t needed = 0;
  // io: the system error.
  std::error_code io_error;

  friend bool operator==(const FrameError&, const FrameError&) = default;
};

// "frame length {} exceeds maximum {}", "stream closed", "stream ended after {} of {}
// frame bytes", or the system error's message.
std::string to_string(const FrameError& error);
std::ostream& operator<<(std::ostream& out, const FrameError& error);

// The 4-byte length word for a body of `body_size` bytes (the low 32 bits).
std::array<std::uint8_t, frame_header_size> encode_frame_header(std::size_t body_size,
                                                                ByteOrder order);

// Reads a length word; refuses a length above the format's maximum.
std::expected<std::uint32_t, FrameError> decode_frame_header(
    std::span<const std::uint8_t, frame_header_size> header, const FrameFormat& format);

// Appends the frame of `body` to `out`. No maximum applies: building a frame cannot fail.
void append_frame(ByteView body, ByteOrder order, Bytes& out);

// The frame of `body` in a new buffer.
Bytes encode_frame(ByteView body, ByteOrder order);

// The frame of an encoded value, built in one buffer without copying the body.
template <Encodable T>
Bytes encode_frame_of(const T& value, ByteOrder order) {
  Bytes out(frame_header_size);
  encode_to(value, out);
  const auto header = encode_frame_header(out.size() - frame_header_size, order);
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

// One complete frame found at the start of a buffer.
struct FrameView {
  ByteView body;
  std::size_t frame_size = 0;  // header plus body: where the next frame starts
};

// Finds the frame at the start of `buffer`. A buffer that does not yet hold the whole
// frame gives short_read with `needed` set to the full frame size once the length word
// is there (or 4 before that), so a buffering reader knows how much to wait for.
std::expected<FrameView, FrameError> split_frame(ByteView buffer, const FrameFormat& format);

// Makes room at the end of `body`, a frame body being read that will hold
// `length` bytes and holds fewer so far, and returns that room for the next
// reads to fill: 4096 bytes first, then as many as the body holds already,
// never past `length`. A reader that fills each room before it asks for the
// next holds at most twice what its peer sent, plus 4096 bytes, whatever
// length was announced.
std::span<std::uint8_t> grow_body(Bytes& body, std::size_t length);

// Reads up to `into.size()` bytes; 0 means end of stream.
using ReadSome =
    std::function<std::expected<std::size_t, std::error_code>(std::span<std::uint8_t>)>;

// Reads exactly one frame and returns its body: first the length word (checked
// against the maximum), then, only after that check, the body.
std::expected<Bytes, FrameError> read_frame(const ReadSome& read_some, const FrameFormat& format);

// The same from a file descriptor (blocking; retried on EINTR).
std::expected<Bytes, FrameError> read_frame(int fd, const FrameFormat& format);

// Writes one frame of `body` to a file descriptor (blocking; retried on EINTR and on
// partial writes). A body above the maximum is refused before anything is written.
// A socket whose peer has gone fails with EPIPE and raises no SIGPIPE.
std::expected<void, FrameError> write_frame(int fd, ByteView body, const FrameFormat& format);

}  // namespace qv_ssz
