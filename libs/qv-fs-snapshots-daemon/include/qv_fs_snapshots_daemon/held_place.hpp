#pragma once
// A directory a request named, held from the moment its request was
// authorized, with the requester's own name for it kept apart for messages.
// Nothing reaches the place through `shown`: what is done there is done
// through `directory` (its descriptor, or its /proc path for a tool), so a
// name renamed or swapped for a link afterwards leads nowhere new.
//
//   co_return FuseError::runtime("failed to prepare FUSE mount point: " +
//                                place.shown + " was removed");

#include <string>

#include "qv_fs_snapshots_daemon/held_directory.hpp"

namespace qv_fs_snapshots_daemon {

struct HeldPlace {
  HeldDirectory directory;
  std::string shown;  // the requester's path, invalid UTF-8 replaced: texts and logs only
};

}  // namespace qv_fs_snapshots_daemon
