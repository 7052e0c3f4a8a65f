#pragma once
// What the file system and its volumes use of the world around them: the
// engine's C interface, the clock, the host door and the directory of the
// debug files. Production code takes `production()`; tests hand in twins.

#include <filesystem>
#include <functional>
#include <memory>

#include "quorvelfs_fskit/core_calls.hpp"
#include "qv_base/clock.hpp"
#include "qv_platform/host_calls.hpp"

namespace quorvelfs_fskit {

struct ExtensionServices {
  std::reference_wrapper<CoreCalls> core;
  std::reference_wrapper<qv_base::Clock> clock;
  std::shared_ptr<qv_platform::HostCalls> host;
  std::filesystem::path debug_directory;

  // The C interface, the system clock, the real host and "/tmp".
  [[nodiscard]] static ExtensionServices production();
};

}  // namespace quorvelfs_fskit
