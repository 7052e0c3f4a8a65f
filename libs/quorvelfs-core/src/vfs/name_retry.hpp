#pragma once
// Name changes resolve a path, check it and then change the entry under one
// hold of the node tables. When another caller changed the entry between
// the resolution and that hold, the change is not made and the whole step
// runs again from the resolution, so it acts on what the path names now.

#include "quorvelfs_core/error.hpp"
#include "qv_base/try.hpp"

namespace quorvelfs_core::vfs {

// Attempts before a step that keeps losing its names gives up with `Busy`.
inline constexpr int kNameAttempts = 64;

// Runs `attempt` until it answers true (done); false means a name it
// resolved changed before it could act.
template <class Attempt>
FsResult<void> repeat_while_names_change(Attempt&& attempt) {
  for (int tries = 0; tries < kNameAttempts; ++tries) {
    if (QV_TRY(attempt()))
      return {};
  }
  return std::unexpected(FsErrorKind::Busy);
}

}  // namespace quorvelfs_core::vfs
