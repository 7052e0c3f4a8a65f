#pragma once
// The management subcommands that make the daemon a launchd system daemon
// and back: install (from the application bundle), uninstall and status.
// Every message goes to the given error stream, one per line.
//
//   ServiceContext context{.err = std::cerr};
//   auto installed = co_await install(context);   // an error ends as "Error: …", status 1
//   int status = co_await report_status(context);  // 0 installed and running, else 1

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_platform/system_daemon_locations.hpp"

namespace qv_fs_snapshots_daemon {

// The daemon's launchd label; also the name of its property list.
inline constexpr std::string_view kDaemonLabel = "dev.quorvel.qv-fs-snapshots-daemon";

struct ServiceContext {
  std::ostream& err;
  qv_platform::SystemDaemonLocations locations = {};
  std::string_view architecture = qv_platform::kBuildArchitecture;
  // The daemon's socket; the daemon's default. Status calls the daemon
  // running only when it answers a Ping there within `ping_timeout`.
  std::filesystem::path socket_path = {};
  std::chrono::milliseconds ping_timeout = std::chrono::seconds(5);
  // How long install waits for the socket, and how often it looks.
  std::chrono::milliseconds socket_wait = std::chrono::seconds(30);
  std::chrono::milliseconds socket_poll = std::chrono::milliseconds(500);
  operations::CommandRunner runner = operations::CommandRunner();
};

// The same context with the socket path of the environment
// ($QV_FS_SNAPSHOTS_DAEMON_SOCKET, else the system default).
[[nodiscard]] ServiceContext default_service_context(std::ostream& err);

using ServiceResult = std::expected<void, qv_base::ErrorChain>;

// Links the executable for this architecture, installs the property list,
// prepares the log directory, loads the job and waits for the socket.
// `current_executable` is the path the running program was started from,
// or why the system could not tell it.
[[nodiscard]] asio::awaitable<ServiceResult> install(
    const ServiceContext& context,
    const std::expected<std::filesystem::path, std::error_code>& current_executable);
// Unloads the job and removes the property list and the link.
[[nodiscard]] asio::awaitable<ServiceResult> uninstall(const ServiceContext& context);
// Reports installed and running; the exit status the program ends with.
[[nodiscard]] int report_status(const ServiceContext& context);

}  // namespace qv_fs_snapshots_daemon
