#pragma once
// Who may drive a volume: the user who mounted it, and root. A control
// request deletes branches with everything written in them, and the
// backstore and overlay switches point the volume at host paths, so the
// control file, the "user.qfs.rpc" attribute and the two switches all ask
// here first, whatever modes the item they arrive on shows.

#include <cstdint>
#include <string_view>

#include "qv_platform/fskit/error.hpp"

namespace quorvelfs_fskit {

// The user the extension runs as, the one who mounted the volume, and that
// user's group: the owner the control items show.
struct VolumeOwner {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

class ControlAccess {
 public:
  explicit ControlAccess(VolumeOwner owner) : owner_(owner) {}

  [[nodiscard]] const VolumeOwner& owner() const noexcept { return owner_; }

  // Nothing when the current request's caller runs as the owner or as root;
  // else EACCES, with a line in the system log that names the caller's uid
  // and `request`. A caller that cannot be identified is answered as
  // `identified_caller` answers it.
  [[nodiscard]] qv_platform::fskit::FsResult<void> admit_caller(std::string_view request) const;

 private:
  const VolumeOwner owner_;
};

}  // namespace quorvelfs_fskit
