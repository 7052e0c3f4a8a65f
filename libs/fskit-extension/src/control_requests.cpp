/*
 * Passes control requests to the core's C interface and collects the answers. The lower-level call
 * returns the raw result with the response and handles buffer growth and change notices, while
 * execute wraps it with logging and reduces the outcome to a string.
 */
#include "quorvelfs_fskit/control_requests.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "quorvelfs_fskit/control_frames.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {
namespace {

// The C interface's answer when the response does not fit (and for null
// pointers, which are never passed here).
constexpr std::int32_t kResultInvalid = 22;
// The request selectors of the two listings.
constexpr std::uint8_t kSnapshotListSelector = 1;
constexpr std::uint8_t kBranchListSelector = 5;

// Text of a pointer for the log only; the pointer is not followed.
std::string address_text(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// Whether `payload` asks for a listing, which may be asked again.
bool is_listing(std::span<const std::uint8_t> payload) {
  return !payload.empty() &&
         (payload[0] == kSnapshotListSelector || payload[0] == kBranchListSelector);
}

}  // namespace

// Asks with a buffer of the starting capacity and doubles it while a listing does not fit. Other
// requests are sent once, since sending them again could repeat their effect.
ControlCall ControlRequests::call(std::span<const std::uint8_t> payload) const {
  const bool may_ask_again = is_listing(payload);
  ControlCall outcome;
  for (std::size_t room = kControlResponseCapacity;; room *= 2) {
    std::vector<std::uint8_t> buffer(room, 0);
    // Cleared for each attempt so that a length reported by a failed one does not carry over.
    outcome.actual_length = 0;
    outcome.result = core_.control_request(handle_, payload.data(), payload.size(), buffer.data(),
                                           buffer.size(), &outcome.actual_length);
    if (outcome.result == 0) {
      // Bounds the copy by the buffer, whatever length was reported.
      const std::size_t kept = std::min<std::uint64_t>(outcome.actual_length, buffer.size());
      outcome.response.assign(reinterpret_cast<const char*>(buffer.data()), kept);
      // Any request that is not a listing is taken as a possible change of branches, so after
      // success the callback, if set, runs first and then the kernel caches are told.
      if (!may_ask_again) {
        if (branches_changed_)
          branches_changed_();
        kernel_caches_.branches_changed();
      }
      return outcome;
    }
    // The limit is tested after the attempt, so a buffer at or just past the limit is still tried
    // once before giving up.
    if (!may_ask_again || outcome.result != kResultInvalid || room >= kLargestControlResponse)
      return outcome;
  }
}

// Returns the response bytes, or an empty string on failure. A success that reports length zero
// also ends in the empty string and the error log, so callers cannot tell the two apart.
std::string ControlRequests::execute(std::span<const std::uint8_t> payload) const {
  const std::string handle = std::to_string(handle_);
  const std::string length = std::to_string(payload.size());
  debug_.debug_log("executeControlRequest: handleId=" + handle + ", requestLen=" + length);
  debug_.debug_log("executeControlRequest: about to call qf_control_request");
  ControlCall outcome;
  // Keeps a payload with a null data pointer on the failure path below, since no call then sets
  // the result.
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
