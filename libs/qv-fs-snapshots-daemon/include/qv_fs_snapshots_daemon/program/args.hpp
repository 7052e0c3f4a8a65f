#pragma once
// The daemon's command line: the transport, the allowlists, the opt-in to
// unrestricted operation, the logging options and an optional service
// subcommand.
//
//   auto args = parse_args(argv);
//   if (!args) { print(args.error()); return args.error().status; }  // help, version, usage

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/command_line.hpp"
#include "qv_logging/cli_args.hpp"

namespace qv_fs_snapshots_daemon {

inline constexpr std::string_view kDaemonName = "qv-fs-snapshots-daemon";
inline constexpr std::string_view kDaemonVersion = "0.6.17";

// install, uninstall and status manage the system service; start, like no
// subcommand, runs the daemon.
enum class Subcommand : std::uint8_t { install, uninstall, status, start };

struct Args {
  std::optional<Subcommand> subcommand{};
  std::optional<std::string> socket_path{};
  bool stdin_mode = false;
  std::vector<std::string> allowed_zfs_dataset{};  // command-line order
  std::vector<std::string> allowed_btrfs_path{};   // command-line order
  bool unrestricted = false;
  qv_logging::CliLoggingArgs logging{};
};

// The command definition: the daemon's options, then the logging group.
[[nodiscard]] qv_base::cli::Command daemon_command();

// Parses the process arguments (the first is the program path). Help,
// version and usage errors come back as the exit the program should take.
[[nodiscard]] std::expected<Args, qv_base::cli::Exit> parse_args(
    std::span<const std::string> arguments);

}  // namespace qv_fs_snapshots_daemon
