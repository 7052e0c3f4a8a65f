#include "quorvelfs_fskit/control_requests.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "quorvelfs_fskit/control_frames.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {
namespace {

std::string address_text(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

}  // namespace

ControlCall ControlRequests::call(std::span<const std::uint8_t> payload) const {
  std::vector<std::uint8_t> buffer(kControlResponseCapacity, 0);
  ControlCall outcome;
  outcome.result = core_.control_request(handle_, payload.data(), payload.size(), buffer.data(),
                                         buffer.size(), &outcome.actual_length);
  if (outcome.result == 0) {
    const std::size_t kept =
        std::min<std::uint64_t>(outcome.actual_length, kControlResponseCapacity);
    outcome.response.assign(reinterpret_cast<const char*>(buffer.data()), kept);
  }
  return outcome;
}

std::string ControlRequests::execute(std::span<const std::uint8_t> payload) const {
  const std::string handle = std::to_string(handle_);
  const std::string length = std::to_string(payload.size());
  debug_.debug_log("executeControlRequest: handleId=" + handle + ", requestLen=" + length);
  debug_.debug_log("executeControlRequest: about to call qf_control_request");
  ControlCall outcome;
  outcome.result = -1;
  if (payload.data() == nullptr) {
    debug_.debug_log("executeControlRequest: base pointer is nil");
  } else {
    debug_.debug_log("executeControlRequest: calling FFI with handleId=" + handle +
                     ", base=" + address_text(payload.data()) + ", len=" + length);
    outcome = call(payload);
    debug_.debug_log("executeControlRequest: FFI returned r=" + std::to_string(outcome.result) +
                     ", actualLen=" + std::to_string(outcome.actual_length));
  }
  debug_.debug_log("executeControlRequest: result=" + std::to_string(outcome.result) +
                   ", actualLen=" + std::to_string(outcome.actual_length));
  if (outcome.result == 0 && outcome.actual_length > 0) {
    QV_INFO(kVolumeLog, "Control response: " + std::to_string(outcome.actual_length) +
                            " bytes, first bytes: " + hex_preview(outcome.response));
    return outcome.response;
  }
  QV_ERROR(kVolumeLog, "qf_control_request failed with result " + std::to_string(outcome.result) +
                           ", actualLen=" + std::to_string(outcome.actual_length));
  return {};
}

}  // namespace quorvelfs_fskit
