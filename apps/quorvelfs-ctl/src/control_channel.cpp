#include "quorvelfs_ctl/control_channel.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

// A failed call on the control file. The volume answers only the user who
// mounted it, whom the file's owner names, and root: a refusal says so.
std::unexpected<ErrorChain> call_failure(const qv_platform::HostError& error, ::uid_t owner) {
  if (error.code != EACCES)
    return failure(error.text());
  return std::unexpected(
      ErrorChain::caused_by("only uid " + std::to_string(owner) +
                                " (the user who mounted it) or root may drive this volume",
                            error.text()));
}

std::expected<std::string, qv_base::ErrorChain> through_file(qv_platform::HostCalls& host,
                                                             const std::filesystem::path& control,
                                                             ::uid_t owner,
                                                             const std::string& request) {
  // Read-write without truncating: a truncation would reach the volume as a
  // size change of the control file.
  auto file = host.open(control, O_RDWR | O_CLOEXEC);
  if (!file)
    return call_failure(file.error(), owner);
  const auto written = host.pwrite(file->get(), request, 0);
  if (!written)
    return call_failure(written.error(), owner);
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
      return call_failure(got.error(), owner);
    frame.resize(had + *got);
    if (*got == 0)
      break;
  }
  return frame;
}

// The attribute goes on the control file, which is there in every volume.
std::expected<std::string, qv_base::ErrorChain> through_attribute(
    qv_platform::HostCalls& host, const std::filesystem::path& control, ::uid_t owner,
    const std::string& request) {
  if (auto set = host.setxattr(control, kControlAttribute, request); !set)
    return call_failure(set.error(), owner);
  auto frame = host.getxattr(control, kControlAttribute);
  if (!frame)
    return call_failure(frame.error(), owner);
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
  const auto found = host.stat(control);
  if (!found)
    return std::unexpected(ErrorChain::caused_by(
        mount.string() + " is not a mounted QuorvelFS volume", found.error().text()));
  const ::uid_t owner = found->st_uid;
  const std::string frame = framed(request);
  auto answer = channel == Channel::control_file ? through_file(host, control, owner, frame)
                                                 : through_attribute(host, control, owner, frame);
  if (!answer)
    return std::unexpected(std::move(answer.error()));
  return payload_of(*answer);
}

}  // namespace quorvelfs_ctl
