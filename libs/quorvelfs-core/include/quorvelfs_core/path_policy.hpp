#pragma once
// The path policy of a branch: which host paths count as the workspace, which
// are writable or overlaid, and which are refused outright.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvelfs_core {

struct PathPolicyConfig {
  std::vector<std::string> workspace_roots;
  std::vector<std::string> writable_carveouts;
  std::vector<std::string> overlay_paths;
  std::vector<std::string> blacklisted_paths;
  std::uint8_t default_outside_policy = 0;

  friend bool operator==(const PathPolicyConfig&, const PathPolicyConfig&) = default;
};

}  // namespace quorvelfs_core
