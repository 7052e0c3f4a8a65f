#pragma once
// Every payload record of the file-system control protocol, with the nested
// `FsRequest`, `FsResponse` and `DaemonStateResponse` unions.

#include "quorvelfs_proto/descriptors.hpp"  // IWYU pragma: export
#include "quorvelfs_proto/paths.hpp"        // IWYU pragma: export
#include "quorvelfs_proto/snapshots.hpp"    // IWYU pragma: export
#include "quorvelfs_proto/watches.hpp"      // IWYU pragma: export
