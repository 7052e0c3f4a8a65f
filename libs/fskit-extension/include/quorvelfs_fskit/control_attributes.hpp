#pragma once
// The control attributes: three extended-attribute names that every item of
// the volume answers without the engine's attribute store.
//
//   "user.qfs.rpc"        set: one framed control request, whose framed
//                         response is kept for the calling process;
//                         get: that response, again and again
//   "user.qfs.overlay"    set: a host directory shown as the engine's
//                         read-only lower tree
//   "user.qfs.backstore"  set: a JSON object that moves file contents to a
//                         host file or device, existing or new
//
// All three are the owner's: a caller other than the user who mounted the
// volume or root is refused with EACCES, a get of "user.qfs.rpc" included.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "quorvelfs_fskit/control_access.hpp"
#include "quorvelfs_fskit/control_requests.hpp"
#include "quorvelfs_fskit/core_calls.hpp"
#include "quorvelfs_fskit/debug_files.hpp"
#include "quorvelfs_fskit/guarded.hpp"
#include "quorvelfs_fskit/identity.hpp"
#include "qv_platform/fskit/error.hpp"
#include "qv_platform/fskit/file_name.hpp"

namespace quorvelfs_fskit {

enum class ControlAttribute : std::uint8_t { rpc, overlay, backstore };

// The control attribute a name's text is, checked in the order rpc,
// overlay, backstore; nothing for an ordinary name, and for every name
// whose bytes are not UTF-8.
[[nodiscard]] std::optional<ControlAttribute> control_attribute_named(
    const qv_platform::fskit::FileName& name);

// The name's text, present only when its bytes are UTF-8.
[[nodiscard]] std::optional<std::string> name_text(const qv_platform::fskit::FileName& name);

using AttributeValue = std::optional<std::span<const std::uint8_t>>;

class ControlAttributes {
 public:
  ControlAttributes(CoreCalls& core, const ControlRequests& requests, ProcessRegistry& processes,
                    const DebugFiles& debug, const ControlAccess& access)
      : core_(core), requests_(requests), processes_(processes), debug_(debug), access_(access) {}

  // A set of `which` to `value` (no value: a set without data).
  [[nodiscard]] qv_platform::fskit::FsResult<void> set(ControlAttribute which,
                                                       AttributeValue value);

  // The caller's last framed response of "user.qfs.rpc"; ENOATTR (ENODATA
  // here) when it has none.
  [[nodiscard]] qv_platform::fskit::FsResult<std::string> get_rpc();

 private:
  [[nodiscard]] qv_platform::fskit::FsResult<void> set_rpc(AttributeValue value);
  [[nodiscard]] qv_platform::fskit::FsResult<void> set_overlay(AttributeValue value);
  [[nodiscard]] qv_platform::fskit::FsResult<void> set_backstore(AttributeValue value);
  // EACCES, with a line in the attribute debug log, unless the caller may
  // drive the volume.
  [[nodiscard]] qv_platform::fskit::FsResult<void> admit_caller(std::string_view request) const;

  CoreCalls& core_;
  const ControlRequests& requests_;
  ProcessRegistry& processes_;
  const DebugFiles& debug_;
  const ControlAccess& access_;
  // The last framed response of each process instance: keyed by pid and pid
  // version, so a process that reuses a dead one's pid never reads its
  // answer. Kept for the life of the volume.
  Guarded<std::unordered_map<ProcessIdentityKey, std::string, ProcessIdentityKeyHash>>
      responses_by_process_;
};

}  // namespace quorvelfs_fskit
