// The control file "/.quorvelfs/control": a process writes one framed
// control request, reads the framed response back at any offset, as often as
// it likes, and closes the file. Each process instance (pid and pid version)
// has a pending response of its own, so processes using the file at once
// never replace or read each other's, nor does a later process that reuses
// a pid read its predecessor's; an open or a close drops the caller's alone.
// Only the user who mounted the volume, or root, may open it or write a
// request to it, whatever descriptor the request arrives through.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quorvelfs_fskit/control_frames.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

fskit::FsResult<void> QuorvelFsVolume::open_control_file(QuorvelFsItem& item) {
  QV_TRY(control_access_.admit_caller("an open of the control file"));
  const ProcessIdentityKey caller = QV_TRY(processes_.caller_instance());
  item.set_pending_response(caller, std::nullopt);
  QV_DEBUG(kVolumeLog, "open: control file opened");
  return {};
}

void QuorvelFsVolume::close_control_file(QuorvelFsItem& item) {
  // A close always succeeds; a caller that cannot be named has nothing to drop.
  if (const auto caller = processes_.caller_instance())
    item.set_pending_response(*caller, std::nullopt);
  QV_DEBUG(kVolumeLog, "close: control file closed");
}

fskit::FsResult<std::size_t> QuorvelFsVolume::write_control_file(
    QuorvelFsItem& item, std::span<const std::uint8_t> contents) {
  QV_INFO(kVolumeLog, "Control file write: " + std::to_string(contents.size()) +
                          " bytes, first 16: " + hex_preview(contents));
  if (contents.size() >= kFrameHeaderSize) {
    const std::uint64_t length = std::uint64_t(contents[0]) | std::uint64_t(contents[1]) << 8 |
                                 std::uint64_t(contents[2]) << 16 |
                                 std::uint64_t(contents[3]) << 24;
    QV_INFO(kVolumeLog, "Control file write: payloadLen=" + std::to_string(length) +
                            ", expectedTotal=" + std::to_string(length + kFrameHeaderSize) +
                            ", data.count=" + std::to_string(contents.size()));
  }
  QV_TRY(control_access_.admit_caller("a control file request"));
  // A frame is never assembled from several writes.
  const auto frame = read_request_frame(contents);
  if (!frame)
    return std::unexpected(fskit::error_for_posix(EINVAL));
  // The response is kept for the caller, so an unnamed caller runs nothing.
  const ProcessIdentityKey caller = QV_TRY(processes_.caller_instance());
  std::string framed = frame_response(control_requests_.execute(frame->payload));
  QV_INFO(kVolumeLog, "Control file write: stored " + std::to_string(framed.size()) +
                          " byte framed response, first 16: " + hex_preview(framed));
  fskit::ItemAttributes attributes = item.attributes();
  attributes.set_size(framed.size());
  item.set_attributes(attributes);
  item.set_pending_response(caller, std::move(framed));
  return contents.size();
}

fskit::FsResult<std::size_t> QuorvelFsVolume::read_control_file(const QuorvelFsItem& item,
                                                                std::uint64_t offset,
                                                                std::span<std::uint8_t> buffer) {
  const ProcessIdentityKey caller = QV_TRY(processes_.caller_instance());
  const std::optional<std::string> pending = item.pending_response(caller);
  const std::size_t count = pending ? pending->size() : 0;
  QV_INFO(kVolumeLog, "Control file READ called: offset=" + std::to_string(offset) + ", length=" +
                          std::to_string(buffer.size()) + ", has_data=" + (pending ? "1" : "0") +
                          ", data_count=" + std::to_string(count));
  if (count == 0) {
    QV_INFO(kVolumeLog, "Control file read: no pending response, returning 0");
    return 0;
  }
  if (offset >= count) {
    QV_INFO(kVolumeLog, "Control file read: offset " + std::to_string(offset) + " >= data count " +
                            std::to_string(count) + ", returning 0");
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(count - offset, buffer.size());
  QV_INFO(kVolumeLog, "Control file read: returning " + std::to_string(n) + " bytes from offset " +
                          std::to_string(offset));
  std::memcpy(buffer.data(), pending->data() + offset, n);
  return n;
}

bool QuorvelFsVolume::needs_direct_io(const fskit::Item& item) const {
  const auto* ours = dynamic_cast<const QuorvelFsItem*>(&item);
  return ours != nullptr && ours->id() == kControlFileItemId;
}

}  // namespace quorvelfs_fskit
