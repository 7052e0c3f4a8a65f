/*
 * Serves the control extended attributes of the volume: a name is matched to a control attribute,
 * and the value set on it is decoded and handed to the core. Sets and gets first pass the caller
 * check, so a refused caller reaches neither the core nor a stored answer. The rpc attribute takes
 * two steps: a set runs the framed request and files the framed answer under the calling process,
 * and a later get by that process reads it back. The overlay and backstore attributes answer at
 * once through the result of the set. Errors leave as POSIX codes, with the detail written to the
 * debug log.
 */
#include "quorvelfs_fskit/control_attributes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/control_frames.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/volume_statistics.hpp"
#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

namespace {

struct ControlName {
  std::string_view text;
  ControlAttribute which;
};

// In the order a set compares them.
constexpr std::array<ControlName, 3> kControlNames{{
    {"user.qfs.rpc", ControlAttribute::rpc},
    {"user.qfs.overlay", ControlAttribute::overlay},
    {"user.qfs.backstore", ControlAttribute::backstore},
}};

constexpr std::uint64_t kDefaultBlockSize = 4096;
// What an attribute's value may hold: the kernel hands back no longer one,
// and fails the read of it (E2BIG) with nothing more said.
constexpr std::size_t kLargestAttributeValue = kPathConfiguration.maximum_xattr_size;
constexpr std::uint32_t kTooBigCode = E2BIG;

// Gives the name for log and refusal texts, and an empty view for a value that is not in the
// table.
std::string_view text_of(ControlAttribute which) {
  const auto* found =
      std::find_if(kControlNames.begin(), kControlNames.end(),
                   [&](const ControlName& control) { return control.which == which; });
  return found != kControlNames.end() ? found->text : std::string_view();
}

// The view borrows the bytes, so it must not outlive the span's storage.
std::string_view chars_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A JSON number as an unsigned 64-bit integer: negative integers wrap, and
// fractions are cut toward zero within the range.
std::optional<std::uint64_t> unsigned_number(const qv_json::Value* value) {
  // A key missing from the object arrives here as null, so callers can pass the result of find
  // straight in.
  if (value == nullptr || !value->is_number())
    return std::nullopt;
  switch (value->kind()) {
    case qv_json::Kind::unsigned_integer:
      return value->as_unsigned();
    case qv_json::Kind::signed_integer:
      // The cast is modulo 2^64: -1 becomes 18446744073709551615.
      return static_cast<std::uint64_t>(value->as_signed());
    default: {
      const double number = value->as_float();
      // Written as a negated comparison so that NaN, which compares false with everything, also
      // gives 0 instead of reaching the cast.
      if (!(number > 0))
        return std::uint64_t{0};
      // The bound is 2^64, the first double past the range. Casting it or anything larger would be
      // undefined, so such numbers stop at the maximum; 4096.9 passes both checks and becomes
      // 4096.
      if (number >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(number);
    }
  }
}

// Null stands for both a missing key and a value that is not a string. The pointer refers into the
// object, which must stay alive while it is used.
const std::string* text_member(const qv_json::Value& object, std::string_view key) {
  const qv_json::Value* value = object.find(key);
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// "[a, b]": the object's keys, sorted.
std::string sorted_keys(const qv_json::Value& object) {
  std::vector<std::string> keys;
  for (const qv_json::Member& member : object.as_object())
    keys.push_back(member.key);
  std::sort(keys.begin(), keys.end());
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i)
    text += (i == 0 ? "" : ", ") + keys[i];
  return text + "]";
}

fskit::FsError posix(int code) {
  return fskit::error_for_posix(code);
}

}  // namespace

// Yields nothing for a name that is not valid UTF-8, instead of repairing it, so that a damaged
// name cannot turn into a different one.
std::optional<std::string> name_text(const fskit::FileName& name) {
  if (!qv_base::is_valid_utf8(name.data()))
    return std::nullopt;
  return std::string(name.data());
}

// Matches the whole name, byte for byte and case-sensitively; no result means the name is not one
// of the control attributes.
std::optional<ControlAttribute> control_attribute_named(const fskit::FileName& name) {
  const auto text = name_text(name);
  if (!text)
    return std::nullopt;
  for (const ControlName& control : kControlNames)
    if (*text == control.text)
      return control.which;
  return std::nullopt;
}

fskit::FsResult<void> ControlAttributes::set(ControlAttribute which, AttributeValue value) {
  // Runs before the value is looked at, so a refused caller gets the access error even when its
  // value is malformed too.
  QV_TRY(admit_caller("a set of " + std::string(text_of(which))));
  switch (which) {
    case ControlAttribute::rpc:
      return set_rpc(value);
    case ControlAttribute::overlay:
      return set_overlay(value);
    case ControlAttribute::backstore:
      return set_backstore(value);
  }
  // Reached only if the enum holds a value outside the cases above.
  return std::unexpected(posix(EINVAL));
}

// Runs the request within the set itself and keeps the answer for get_rpc. Success here means the
// core returned 0 and an answer was stored; that answer may still be an error response, which the
// caller sees only on reading it.
fskit::FsResult<void> ControlAttributes::set_rpc(AttributeValue value) {
  if (!value || value->size() < kFrameHeaderSize) {
    debug_.debug_log("setXattr RPC: EINVAL (no data or too short)");
    return std::unexpected(posix(EINVAL));
  }
  const auto frame = read_request_frame(*value);
  // A frame refused for a short payload carries no length, so the little-endian field is decoded
  // again for the log line below. The size check above makes sure the header is present.
  const std::uint64_t length =
      frame ? frame->payload_length
            : std::uint64_t((*value)[0]) | std::uint64_t((*value)[1]) << 8 |
                  std::uint64_t((*value)[2]) << 16 | std::uint64_t((*value)[3]) << 24;
  debug_.debug_log("setXattr RPC: payloadLen=" + std::to_string(length) +
                   ", expectedTotal=" + std::to_string(length + kFrameHeaderSize) +
                   ", dataCount=" + std::to_string(value->size()));
  if (!frame) {
    debug_.debug_log("setXattr RPC: EINVAL (data too short for payload)");
    return std::unexpected(posix(EINVAL));
  }
  // The response is kept for the caller, so an unnamed caller runs nothing.
  const ProcessIdentityKey caller = QV_TRY(processes_.caller_instance());
  debug_.debug_log("setXattr RPC: v2 inlined, payload " + std::to_string(length) + " bytes");
  debug_.debug_log("setXattr RPC: handleId=" + std::to_string(requests_.core_handle()));
  debug_.debug_log("setXattr RPC: calling qf_control_request");
  // From here the request may have taken effect, so the checks of frame and caller have to stay
  // ahead of it.
  const ControlCall outcome = requests_.call(frame->payload);
  debug_.debug_log("setXattr RPC: FFI returned " + std::to_string(outcome.result) +
                   ", actualLen=" + std::to_string(outcome.actual_length));
  // A failed call stores nothing, so an answer left by an earlier set of the same process stays
  // readable.
  if (outcome.result != 0) {
    QV_ERROR(kVolumeLog, "setXattr control RPC failed: qf_control_request returned " +
                             std::to_string(outcome.result));
    return std::unexpected(posix(EIO));
  }
  debug_.debug_log("setXattr RPC: got response " + std::to_string(outcome.response.size()) +
                   " bytes");
  // The limit applies to the framed size, header included, since that is what a get returns. A
  // size equal to the limit still passes.
  std::string framed = frame_response(outcome.response);
  if (framed.size() > kLargestAttributeValue) {
    // The answer is there, only too big for this channel: say so, and where
    // it can be had.
    framed = frame_response(
        error_response("the answer of " + std::to_string(framed.size()) +
                           " bytes is larger than the " + std::to_string(kLargestAttributeValue) +
                           " bytes an extended attribute can carry; ask through the control file",
                       kTooBigCode));
  }
  // Taken before the move below, after which the string's size can no longer be relied on.
  const std::size_t framed_length = framed.size();
  // Each process instance has one slot: a second set before a get replaces the first answer. Other
  // processes' answers are untouched.
  responses_by_process_.with(
      [&](auto& responses) { responses.insert_or_assign(caller, std::move(framed)); });
  debug_.debug_log("setXattr RPC: stored " + std::to_string(framed_length) +
                   " byte response for pid=" + std::to_string(caller.pid) + ", returning success");
  return {};
}

// Hands back the answer of this process's last successful rpc set. Reading does not remove it, so
// a caller that asks for the size first and the value afterwards gets the same bytes both times.
fskit::FsResult<std::string> ControlAttributes::get_rpc() {
  QV_TRY(admit_caller("a get of user.qfs.rpc"));
  const ProcessIdentityKey caller = QV_TRY(processes_.caller_instance());
  auto stored =
      responses_by_process_.with([&](const auto& responses) -> std::optional<std::string> {
        const auto found = responses.find(caller);
        if (found == responses.end())
          return std::nullopt;
        // Copied out while inside the callback, so nothing refers into the map once it returns.
        return found->second;
      });
  // A process that has set no request gets the same error as for an attribute that does not exist.
  if (!stored)
    return std::unexpected(posix(fskit::kNoAttribute));
  return std::move(*stored);
}

// Passes the decision of the access check on unchanged and only adds a debug line, which tells a
// refused caller from one that could not be identified.
fskit::FsResult<void> ControlAttributes::admit_caller(std::string_view request) const {
  auto admitted = access_.admit_caller(request);
  if (!admitted && admitted.error().code == EACCES)
    debug_.debug_log("control attribute: EACCES (" + std::string(request) +
                     " by a caller other than uid " + std::to_string(access_.owner().uid) +
                     " or root)");
  else if (!admitted)
    debug_.debug_log("control attribute: error " + std::to_string(admitted.error().code) + " (" +
                     std::string(request) + " by a caller the host could not identify)");
  return admitted;
}

fskit::FsResult<void> ControlAttributes::set_overlay(AttributeValue value) {
  if (!value)
    return std::unexpected(posix(EINVAL));
  // Invalid UTF-8 is replaced rather than refused, so the path passed on can differ from the bytes
  // that were set.
  const std::string path = qv_base::utf8_lossy(chars_of(*value));
  debug_.debug_log("setXattr overlay: path=" + path);
  // The C string ends at the first NUL the path holds.
  const std::int32_t result = with_null_terminated_c_str(path, [&](const char* lower_root) {
    return core_.set_overlay_root(requests_.core_handle(), lower_root);
  });
  debug_.debug_log("setXattr overlay: result=" + std::to_string(result));
  if (result != 0)
    return std::unexpected(posix(EIO));
  return {};
}

// Takes a JSON object and picks one of three core calls: open an existing device_path, create a
// store of a given capacity in backing_dir, or create one with no directory named. Bad input gives
// EINVAL, a nonzero core result EIO.
fskit::FsResult<void> ControlAttributes::set_backstore(AttributeValue value) {
  if (!value) {
    debug_.debug_log("setXattr backstore: EINVAL (no data)");
    return std::unexpected(posix(EINVAL));
  }
  const std::string text = qv_base::utf8_lossy(chars_of(*value));
  debug_.debug_log("setXattr backstore: json=" + text +
                   ", dataLen=" + std::to_string(value->size()));
  const auto parsed = qv_json::parse(text);
  if (!parsed || !parsed->is_object()) {
    debug_.debug_log("setXattr backstore: EINVAL (JSON parse failed)");
    return std::unexpected(posix(EINVAL));
  }
  const qv_json::Value& object = *parsed;
  debug_.debug_log("setXattr backstore: parsed keys=" + sorted_keys(object) +
                   ", values=" + qv_json::to_compact(object));
  // Only a missing or non-numeric block_size falls back to 4096; a numeric one is used as
  // converted, so "block_size": 512.7 gives 512.
  const std::uint64_t block_size =
      unsigned_number(object.find("block_size")).value_or(kDefaultBlockSize);
  const std::uint64_t handle = requests_.core_handle();
  debug_.debug_log("setXattr backstore: handleId=" + std::to_string(handle) +
                   ", blockSize=" + std::to_string(block_size));

  std::int32_t result = 0;
  // device_path is tried first, so an object holding both device_path and capacity ignores the
  // capacity. A device_path that is not a string counts as absent.
  if (const std::string* device_path = text_member(object, "device_path")) {
    debug_.debug_log("setXattr backstore: mode=device_path, path=" + *device_path);
    result = with_null_terminated_c_str(*device_path, [&](const char* path) {
      return core_.set_backstore(handle, path, block_size);
    });
  } else if (const auto capacity = unsigned_number(object.find("capacity"))) {
    // An empty or non-string backing_dir is treated like a missing one, and the core is called
    // without a directory.
    const std::string* backing_dir = text_member(object, "backing_dir");
    if (backing_dir != nullptr && !backing_dir->empty()) {
      debug_.debug_log("setXattr backstore: mode=capacity, capacity=" + std::to_string(*capacity) +
                       ", backingDir=" + *backing_dir);
      result = with_null_terminated_c_str(*backing_dir, [&](const char* directory) {
        return core_.set_backstore_create_in_dir(handle, *capacity, block_size, directory);
      });
    } else {
      debug_.debug_log("setXattr backstore: mode=capacity, capacity=" + std::to_string(*capacity));
      result = core_.set_backstore_create(handle, *capacity, block_size);
    }
  } else {
    debug_.debug_log("setXattr backstore: EINVAL (no device_path or capacity in JSON)");
    return std::unexpected(posix(EINVAL));
  }
  debug_.debug_log("setXattr backstore: FFI result=" + std::to_string(result));
  if (result != 0) {
    debug_.debug_log("setXattr backstore: returning EIO for rc=" + std::to_string(result));
    return std::unexpected(posix(EIO));
  }
  debug_.debug_log("setXattr backstore: SUCCESS");
  return {};
}

}  // namespace quorvelfs_fskit
