/*
 * Makes and ends an engine through the `CoreCalls` it is given; handle 0 stands for no engine,
 * returned when creation fails and accepted by destroy as success.
 */
#include "quorvelfs_fskit/bridge.hpp"

#include <string>

namespace quorvelfs_fskit {

std::uint64_t quorvelfs_bridge_core_create(CoreCalls& core) {
  const std::string configuration(kEngineConfiguration);
  std::uint64_t handle = 0;
  if (core.fs_create(configuration.c_str(), &handle) != 0)
    return 0;
  return handle;
}

std::int32_t quorvelfs_bridge_core_destroy(CoreCalls& core, std::uint64_t handle) {
  if (handle == 0)
    return 0;
  return core.fs_destroy(handle);
}

}  // namespace quorvelfs_fskit
