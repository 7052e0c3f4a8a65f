/*
 * Production wiring: the real C interface, system clock and host calls.
 */
#include "quorvelfs_fskit/services.hpp"

namespace quorvelfs_fskit {

ExtensionServices ExtensionServices::production() {
  return {c_interface(), qv_base::system_clock(), qv_platform::posix_host_calls(), "/tmp"};
}

}  // namespace quorvelfs_fskit
