/*
 * Sends the recorder one request to start the daemon and returns its decoded reply, over a
 * connection made for that one exchange. Arguments are checked first, then come connect, send,
 * receive and decode, and the first step to fail ends the call. Two helpers turn socket and
 * framing failures into the error type callers see.
 */
#include "qv_recorder/ipc.hpp"

#include <string>

#include "qv_ipc/socket_address.hpp"
#include "qv_ipc/unix_connect.hpp"

namespace qv_recorder::ipc {
namespace {

using qv_base::IoError;
using qv_base::IoErrorKind;

// The maximum holds for both frames, but the request body is two bytes, so too_long can only
// concern the reply, as the wording in frame_error assumes.
constexpr qv_ssz::FrameFormat kFrameFormat{qv_ssz::ByteOrder::little_endian, kMaxResponseBytes};

// A socket time-out that runs out reports EAGAIN, which reads as "try again";
// the caller is better told that the recorder did not answer in time.
IoError os_error(std::error_code error) {
  // POSIX lets these two codes be equal or different, so both are tested.
  if (error == std::errc::resource_unavailable_try_again ||
      error == std::errc::operation_would_block) {
    error = std::make_error_code(std::errc::timed_out);
  }
  return IoError::from_os(error);
}

IoError frame_error(const qv_ssz::FrameError& error) {
  switch (error.kind) {
    case qv_ssz::FrameErrorKind::too_long:
      return IoError(IoErrorKind::InvalidData, "IPC answer of " + std::to_string(error.length) +
                                                   " bytes exceeds " +
                                                   std::to_string(error.maximum));
    // A connection closed without a reply and a reply cut off midway look the same to the caller.
    case qv_ssz::FrameErrorKind::closed:
    case qv_ssz::FrameErrorKind::short_read:
      return IoError(IoErrorKind::UnexpectedEof, "unexpected end of file");
    case qv_ssz::FrameErrorKind::io:
      return os_error(error.io_error);
  }
  return IoError(IoErrorKind::Other, qv_ssz::to_string(error));
}

}  // namespace

std::expected<Response, IoError> request_daemon_spawn_blocking(
    const std::filesystem::path& socket_path, std::chrono::nanoseconds timeout) {
  // Negative values are refused too. For socket time-out options zero means no limit, the opposite
  // of a short wait.
  if (timeout <= std::chrono::nanoseconds::zero())
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "cannot set a 0 duration timeout"));
  const auto address = qv_ipc::unix_socket_address(socket_path);
  if (!address)
    return std::unexpected(address.error());

  const auto fd = qv_ipc::connect_blocking(*address, timeout);
  if (!fd)
    return std::unexpected(os_error(fd.error()));

  const qv_ssz::Bytes request = qv_ssz::encode(Request{SpawnDaemon{0}});
  if (auto sent = qv_ssz::write_frame(fd->get(), request, kFrameFormat); !sent)
    return std::unexpected(frame_error(sent.error()));
  auto reply = qv_ssz::read_frame(fd->get(), kFrameFormat);
  if (!reply)
    return std::unexpected(frame_error(reply.error()));

  auto response = qv_ssz::decode<Response>(*reply);
  if (!response) {
    return std::unexpected(
        IoError(IoErrorKind::InvalidData,
                "undecodable IPC answer: " + qv_ssz::to_string(response.error())));
  }
  // A Refused reply is also a successful return, so callers must check which alternative they
  // hold.
  return *std::move(response);
}

}  // namespace qv_recorder::ipc
