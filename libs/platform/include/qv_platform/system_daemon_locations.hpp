#pragma once
// Where a launchd system daemon of the application lives on macOS: the
// application bundle it is installed from, the system's launch-daemon
// directory and the log directory of its launchd output. Tests relocate
// them all below a temporary directory.

#include <filesystem>
#include <string_view>

namespace qv_platform {

struct SystemDaemonLocations {
  std::filesystem::path application_bundle = "/Applications/Quorvel.app";
  std::filesystem::path launch_daemons = "/Library/LaunchDaemons";
  std::filesystem::path log_directory = "/Library/Logs/Quorvel";
};

// The name of the architecture this executable was built for, as the
// bundle names its per-architecture executables.
#if defined(__aarch64__)
inline constexpr std::string_view kBuildArchitecture = "arm64";
#elif defined(__x86_64__)
inline constexpr std::string_view kBuildArchitecture = "x86_64";
#else
#error "no bundle architecture name for this target"
#endif

}  // namespace qv_platform
