#pragma once
// What a caller asks of the daemon auto-start (ensure_daemon.hpp), and the
// seam through which it starts a daemon.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_ipc/readiness.hpp"
#include "qv_server/environment.hpp"

namespace qv_server::client {

// How a daemon's recorded payload version is compared with the expected one.
enum class VersionMatch : std::uint8_t {
  // The texts must be equal.
  Exact,
  // Equal texts match; otherwise both must hold "|runtime-tools:" at the
  // same offset, with equal bytes before it.
  IgnoreRuntimeTools,
  // Every version matches.
  Any,
};

struct EnsureDaemonOptions {
  // The daemon's pid file; the client lock, the instance lock and the log
  // are named after it (see paths.hpp).
  std::filesystem::path pid_file;
  std::filesystem::path control_sock;
  // The daemon's command line, the program first; must not be empty when a
  // start is needed.
  std::vector<std::string> spawn_args;
  // Handed to a started daemon; a later pair of the same name wins.
  environment::EnvList env;
  // The payload version this client wants; none disables the check.
  std::optional<std::string> expected_version;
  // The whole call's budget.
  std::chrono::nanoseconds timeout{std::chrono::seconds(10)};
  VersionMatch version_match = VersionMatch::Exact;
};

// A started daemon's readiness channel, or none when the daemon was started
// (or its start requested elsewhere) without one.
using SpawnResult =
    std::expected<std::optional<qv_ipc::readiness::ReadinessWaiter>, qv_base::ErrorChain>;

// Starts a daemon for the auto-start. It must not wait for the daemon.
class Spawner {
 public:
  virtual ~Spawner() = default;
  [[nodiscard]] virtual SpawnResult spawn(const EnsureDaemonOptions& options) = 0;
};

}  // namespace qv_server::client
