#pragma once
// A child of an upper directory found under its exact name, as a batch of
// names is looked up under one hold of the node tables.

#include <cstdint>
#include <optional>

#include "quorvelfs_core/ids.hpp"

namespace quorvelfs_core::vfs {

struct ExactChild {
  NodeId node = 0;
  NodeId parent = 0;
  // The hash of the lower path the node was copied up from, if it was.
  std::optional<std::uint64_t> stable_ino;
};

}  // namespace quorvelfs_core::vfs
