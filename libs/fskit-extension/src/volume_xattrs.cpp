// Extended attributes of the volume's items: ordinary names go to the
// engine's per-node attributes; the control names are served by the control
// attributes and never reach the engine's store on a set or a removal.

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "quorvelfs_fskit/c_path.hpp"
#include "quorvelfs_fskit/control_frames.hpp"
#include "quorvelfs_fskit/log_targets.hpp"
#include "quorvelfs_fskit/result_codes.hpp"
#include "quorvelfs_fskit/volume.hpp"
#include "qv_base/try.hpp"
#include "qv_trace/trace.hpp"

namespace quorvelfs_fskit {

namespace fskit = qv_platform::fskit;

namespace {

constexpr std::size_t kFirstBufferSize = 4096;
constexpr std::int32_t kBufferTooSmall = 34;  // ERANGE of the C interface
constexpr std::int32_t kNotFound = 2;

// Calls `c_call(buffer, size, &length)` with a buffer of 4096 bytes, then,
// while it answers 34, with one of twice the size or the length it asked
// for, whichever is larger. Answers the bytes it wrote or the result code.
template <class CCall>
std::expected<std::string, std::int32_t> with_growing_buffer(CCall&& c_call) {
  // The first try uses the stack: most answers are short or "not found"
  // (the kernel asks for security.capability before every write), and a
  // zeroed heap buffer per request cost more than the engine's answer.
  std::array<std::uint8_t, kFirstBufferSize> first;
  std::uint64_t length = 0;
  std::int32_t result = c_call(first.data(), first.size(), &length);
  if (result == 0)
    return std::string(reinterpret_cast<const char*>(first.data()),
                       std::min<std::size_t>(length, first.size()));
  std::size_t size = kFirstBufferSize;
  while (result == kBufferTooSmall) {
    size = std::max<std::size_t>(size * 2, length);
    std::string buffer(size, '\0');
    length = 0;
    result = c_call(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size(), &length);
    if (result == 0) {
      buffer.resize(std::min<std::size_t>(length, buffer.size()));
      return buffer;
    }
  }
  return std::unexpected(result);
}

std::vector<fskit::FileName> split_names(std::string_view packed) {
  std::vector<fskit::FileName> names;
  while (!packed.empty()) {
    const std::size_t end = std::min(packed.find('\0'), packed.size());
    if (end > 0)
      names.emplace_back(std::string(packed.substr(0, end)));
    packed.remove_prefix(std::min(end + 1, packed.size()));
  }
  return names;
}

std::string text_or_nil(const fskit::FileName& name) {
  return name_text(name).value_or("nil");
}

// The refusal a set's policy makes of a name that `exists` or does not:
// EEXIST for a create of one there, ENODATA for a replace of one missing.
std::optional<int> policy_refusal(fskit::SetXattrPolicy policy, bool exists) {
  if (policy == fskit::SetXattrPolicy::must_create && exists)
    return EEXIST;
  if (policy == fskit::SetXattrPolicy::must_replace && !exists)
    return fskit::kNoAttribute;
  return std::nullopt;
}

}  // namespace

void QuorvelFsVolume::get_xattr(const fskit::FileName& name,
                                const std::shared_ptr<fskit::Item>& item,
                                fskit::Reply<std::string> reply) {
  QV_DEBUG(kVolumeLog, "xattr: " + text_or_nil(name));
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (!ours) {
    reply(std::unexpected(fskit::error_for_posix(EINVAL)));
    return;
  }
  if (control_attribute_named(name) == ControlAttribute::rpc) {
    reply(control_attributes_.get_rpc());
    return;
  }
  reply([&]() -> fskit::FsResult<std::string> {
    const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
    const std::string path = ours->path_bytes();
    const std::string c_name(name.data());
    auto value =
        with_growing_buffer([&](std::uint8_t* buffer, std::uint64_t size, std::uint64_t* length) {
          return services_.core.get().xattr_get(core_handle_, pid, path.c_str(), c_name.c_str(),
                                                buffer, size, length);
        });
    // The engine says "not found" alike for a missing file and a missing
    // attribute; the item is here, so it is the attribute that is missing.
    if (!value && value.error() == kNotFound)
      return std::unexpected(fskit::error_for_posix(fskit::kNoAttribute));
    if (!value)
      return std::unexpected(fskit_error_of(value.error()));
    return std::move(*value);
  }());
}

void QuorvelFsVolume::list_xattrs(const std::shared_ptr<fskit::Item>& item,
                                  fskit::Reply<std::vector<fskit::FileName>> reply) {
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  QV_DEBUG(kVolumeLog, "listXattrs: " + (ours ? ours->path().text : std::string("unknown item")));
  if (!ours) {
    reply(std::unexpected(fskit::error_for_posix(EINVAL)));
    return;
  }
  reply([&]() -> fskit::FsResult<std::vector<fskit::FileName>> {
    const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
    const std::string path = ours->path_bytes();
    const auto packed = with_growing_buffer([&](std::uint8_t* buffer, std::uint64_t size,
                                                std::uint64_t* length) {
      return services_.core.get().xattr_list(core_handle_, pid, path.c_str(), buffer, size, length);
    });
    if (!packed)
      return std::unexpected(fskit_error_of(packed.error()));
    return split_names(*packed);
  }());
}

void QuorvelFsVolume::set_xattr(const fskit::FileName& name, AttributeValue value,
                                const std::shared_ptr<fskit::Item>& item,
                                fskit::SetXattrPolicy policy, fskit::Reply<void> reply) {
  debug_files_.debug_log(
      "setXattr called: name=" + text_or_nil(name) + ", nameBytes=" + hex_bytes(name.data()) +
      ", valueLen=" + (value ? std::to_string(value->size()) : std::string("-1")));
  const auto ours = std::dynamic_pointer_cast<QuorvelFsItem>(item);
  if (!ours) {
    debug_files_.debug_log("setXattr: cast to QuorvelFsItem FAILED");
    reply(std::unexpected(fskit::error_for_posix(EINVAL)));
    return;
  }
  const std::optional<ControlAttribute> control = control_attribute_named(name);
  debug_files_.debug_log("setXattr: nameStr=" + text_or_nil(name) +
                         ", isControlRpc=" + (control == ControlAttribute::rpc ? "true" : "false") +
                         ", itemPath=" + ours->path().text +
                         ", itemId=" + std::to_string(ours->id()));
  if (control && policy == fskit::SetXattrPolicy::remove) {
    // A control name stands for a request, never for something stored.
    reply(std::unexpected(fskit::error_for_posix(ENOTSUP)));
    return;
  }
  if (control) {
    auto set = control_attributes_.set(*control, value);
    // A new lower tree or backing store changes what every path shows; a
    // request through the rpc attribute may add or remove a branch.
    if (set && *control != ControlAttribute::rpc)
      kernel_caches_.everything_changed();
    reply(std::move(set));
    return;
  }
  auto set = [&]() -> fskit::FsResult<void> {
    const std::uint32_t pid = QV_TRY(processes_.caller_registered_pid());
    const std::string path = ours->path_bytes();
    const std::string c_name(name.data());
    CoreCalls& core = services_.core;
    // The look at the name and the set are one step against every other
    // set through this volume, so of two creates of one name only one wins.
    const std::lock_guard one_set_at_a_time(xattr_sets_);
    if (policy == fskit::SetXattrPolicy::remove) {
      const std::int32_t result =
          core.xattr_remove(core_handle_, pid, path.c_str(), c_name.c_str());
      // As for a get: the item is here, so it is the name that is missing.
      if (result == kNotFound)
        return std::unexpected(fskit::error_for_posix(fskit::kNoAttribute));
      if (result != 0)
        return std::unexpected(fskit_error_of(result));
      return {};
    }
    if (policy == fskit::SetXattrPolicy::must_create ||
        policy == fskit::SetXattrPolicy::must_replace) {
      // A one-byte look: a longer value answers that it does not fit, which
      // says as well that it is there.
      std::uint8_t probe = 0;
      std::uint64_t length = 0;
      const std::int32_t found =
          core.xattr_get(core_handle_, pid, path.c_str(), c_name.c_str(), &probe, 1, &length);
      if (found != 0 && found != kNotFound && found != kBufferTooSmall)
        return std::unexpected(fskit_error_of(found));
      if (const auto refused = policy_refusal(policy, found != kNotFound))
        return std::unexpected(fskit::error_for_posix(*refused));
    }
    // No value stores an empty one.
    const std::int32_t result =
        core.xattr_set(core_handle_, pid, path.c_str(), c_name.c_str(),
                       value ? value->data() : nullptr, value ? value->size() : 0);
    if (result != 0)
      return std::unexpected(fskit_error_of(result));
    return {};
  }();
  // A set or removal changes the item's change time, and a set may take its
  // capabilities.
  if (set)
    item_changed(*ours);
  reply(std::move(set));
}

}  // namespace quorvelfs_fskit
