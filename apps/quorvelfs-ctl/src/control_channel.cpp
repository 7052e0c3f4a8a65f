#include "quorvelfs_ctl/control_channel.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "failure.hpp"

namespace quorvelfs_ctl {
namespace {

using qv_base::ErrorChain;

constexpr std::size_t kHeaderSize = 4;
// Reads go on until the frame the length announces is whole; a listing's
// may be long. The first asks for one page, which holds most answers: the
// program runs once per request, and every fresh page it touches is a
// good part of its cost. The rest is asked for as the length gives it, a
// chunk at most at a time, so a wrong length takes no more memory than
// the bytes that come.
constexpr std::size_t kFirstRead = 4096;
constexpr std::size_t kReadChunk = 65536;

std::string framed(std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  for (int shift = 0; shift < 32; shift += 8)
    frame += static_cast<char>((length >> shift) & 0xFF);
  return frame + std::string(payload);
}

// The length a frame's first four bytes give.
std::uint32_t frame_length(std::string_view frame) {
  std::uint32_t length = 0;
  for (int at = 3; at >= 0; --at)
    length = length << 8 | static_cast<std::uint8_t>(frame[static_cast<std::size_t>(at)]);
  return length;
}

std::expected<std::string, qv_base::ErrorChain> payload_of(const std::string& frame) {
  if (frame.size() < kHeaderSize)
    return failure("the volume answered " + std::to_string(frame.size()) +
                   " bytes, too few for a response frame");
  const std::uint32_t length = frame_length(frame);
  if (length == 0)
    return failure("the volume obtained no response (the request could not be run)");
  if (frame.size() - kHeaderSize < length)
    return failure(
        "the volume's response frame is cut short: " + std::to_string(frame.size() - kHeaderSize) +
        " of " + std::to_string(length) + " bytes");
  return frame.substr(kHeaderSize, length);
}

std::expected<std::string, qv_base::ErrorChain> through_file(qv_platform::HostCalls& host,
                                                             const std::filesystem::path& control,
                                                             const std::string& request) {
  // Read-write without truncating: a truncation would reach the volume as a
  // size change of the control file.
  auto file = host.open(control, O_RDWR | O_CLOEXEC);
  if (!file)
    return failure(file.error().text());
  const auto written = host.pwrite(file->get(), request, 0);
  if (!written)
    return failure(written.error().text());
  if (*written != request.size())
    return failure("the volume took " + std::to_string(*written) + " of the " +
                   std::to_string(request.size()) + " bytes of the request");
  std::string frame;
  while (frame.size() < kHeaderSize ||
         frame.size() - kHeaderSize < std::size_t{frame_length(frame)}) {
    const std::size_t wanted =
        frame.size() < kHeaderSize
            ? kFirstRead
            : std::min(kReadChunk, kHeaderSize + frame_length(frame) - frame.size());
    const std::size_t had = frame.size();
    frame.resize(had + wanted);
    const auto got = host.pread(file->get(), std::span(frame).subspan(had), had);
    if (!got)
      return failure(got.error().text());
    frame.resize(had + *got);
    if (*got == 0)
      break;
  }
  return frame;
}

// The attribute goes on the control file: every user may write that file,
// where the volume's root takes attributes from its owner alone.
std::expected<std::string, qv_base::ErrorChain> through_attribute(
    qv_platform::HostCalls& host, const std::filesystem::path& control,
    const std::string& request) {
  if (auto set = host.setxattr(control, kControlAttribute, request); !set)
    return failure(set.error().text());
  auto frame = host.getxattr(control, kControlAttribute);
  if (!frame)
    return failure(frame.error().text());
  return std::move(*frame);
}

}  // namespace

std::expected<std::string, qv_base::ErrorChain> exchange(qv_platform::HostCalls& host,
                                                         const std::filesystem::path& mount,
                                                         Channel channel,
                                                         std::string_view request) {
  const std::filesystem::path control = mount / kControlFile;
  // Both channels need a volume; a directory without its control file is none,
  // and an attribute set on it would only be stored there.
  if (const auto found = host.stat(control); !found)
    return std::unexpected(ErrorChain::caused_by(
        mount.string() + " is not a mounted QuorvelFS volume", found.error().text()));
  const std::string frame = framed(request);
  auto answer = channel == Channel::control_file ? through_file(host, control, frame)
                                                 : through_attribute(host, control, frame);
  if (!answer)
    return std::unexpected(std::move(answer.error()));
  return payload_of(*answer);
}

}  // namespace quorvelfs_ctl
