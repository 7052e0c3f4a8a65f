/*
 * Carries daemon requests and replies over a file descriptor as framed SSZ bodies. A reader takes
 * the whole frame first and decodes it afterwards, so a framing failure and an undecodable body
 * remain separate alternatives of DaemonFrameError. Each direction has its own format constant,
 * which the writer and the reader of that direction must share.
 */
#include "qv_fs_snapshots_daemon/daemon_frame.hpp"

#include <utility>

namespace qv_fs_snapshots_daemon::types {
namespace {

template <class T>
std::expected<T, DaemonFrameError> read_frame_of(int fd, const qv_ssz::FrameFormat& format) {
  auto body = qv_ssz::read_frame(fd, format);
  if (!body)
    return std::unexpected(DaemonFrameError(std::move(body).error()));
  auto value = from_ssz_bytes<T>(*body);
  if (!value)
    return std::unexpected(DaemonFrameError(std::move(value).error()));
  return *std::move(value);
}

}  // namespace

std::string to_string(const DaemonFrameError& error) {
  if (const auto* frame = std::get_if<qv_ssz::FrameError>(&error)) {
    return qv_ssz::to_string(*frame);
  }
  // read_frame_of puts only a FrameError or a DecodeError in the variant, so std::get cannot throw
  // here.
  return "undecodable body: " + qv_ssz::to_string(std::get<qv_ssz::DecodeError>(error));
}

std::expected<Request, DaemonFrameError> read_request_frame(int fd) {
  return read_frame_of<Request>(fd, kDaemonRequestFrameFormat);
}

std::expected<void, qv_ssz::FrameError> write_response_frame(int fd, const Response& response) {
  return qv_ssz::write_frame(fd, as_ssz_bytes(response), kDaemonReplyFrameFormat);
}

std::expected<void, qv_ssz::FrameError> write_request_frame(int fd, const Request& request) {
  return qv_ssz::write_frame(fd, as_ssz_bytes(request), kDaemonRequestFrameFormat);
}

std::expected<Response, DaemonFrameError> read_response_frame(int fd) {
  return read_frame_of<Response>(fd, kDaemonReplyFrameFormat);
}

}  // namespace qv_fs_snapshots_daemon::types
