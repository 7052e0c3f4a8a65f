/*
 * Defines the daemon's command line and converts the parsed matches into Args. One command
 * description serves both help and parsing, so the two cannot drift apart. Two links are held
 * together only by strings: the id of each option must equal the key with which parse_args takes
 * its value, and subcommand names are looked up in the same table that registered them. The values
 * are passed on as given; combinations of options are not judged here.
 */
#include "qv_fs_snapshots_daemon/program/args.hpp"

#include <array>
#include <utility>

#include "qv_logging/cli_options.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

using qv_base::cli::Occurrences;
using qv_base::cli::Scope;

// One row supplies the name and help for registration as well as the enum value the name maps back
// to, so a new subcommand needs only a new row.
struct SubcommandRow {
  Subcommand value;
  std::string_view name;
  std::string_view help;
};

// The size is written out, so it has to change with the rows: too many fail to compile, while too
// few leave a blank entry that would still be registered.
constexpr std::array<SubcommandRow, 4> kSubcommands = {{
    {Subcommand::install, "install",
     "Install the daemon as a macOS LaunchDaemon system service (requires root)"},
    {Subcommand::uninstall, "uninstall",
     "Uninstall the daemon and remove LaunchDaemon configuration (requires root)"},
    {Subcommand::status, "status", "Check installation and runtime status"},
    {Subcommand::start, "start", "Start the daemon in server mode (invoked by launchd)"},
}};

// This and the next two texts only describe the rules to the user; the prefixes are collected here
// but not matched against anything.
constexpr std::string_view kZfsHelp =
    "Restrict ZFS operations to datasets under these prefixes (repeatable). When specified, the "
    "daemon will reject ZFS operations on datasets that don't match any allowed prefix. Snapshot "
    "names (with @), child datasets (with /), and clone/branch names (with -) are matched by "
    "prefix. Example: --allowed-zfs-dataset QV_test_zfs/test_dataset";
constexpr std::string_view kBtrfsHelp =
    "Restrict Btrfs operations to paths under these prefixes (repeatable). When specified, the "
    "daemon will reject Btrfs operations on paths that don't start with any allowed prefix. "
    "Example: --allowed-btrfs-path /home/user/.cache/quorvel/btrfs_mount/test_subvol";
constexpr std::string_view kUnrestrictedHelp =
    "Explicitly opt into the legacy \"default-open\" behaviour: permit snapshot/clone/destroy on "
    "ANY dataset/path when no allowlist is configured. Without this flag (and without an "
    "allowlist), the daemon fails CLOSED in production, rejecting every operation. Only safe "
    "behind a trusted socket ACL";

// Where the records go is decided by several options and variables
// together, so the help page says it once below the options.
constexpr std::string_view kLoggingNote =
    "Logging:\n"
    "  Without --log-dir or --log-file, records go to standard error (or to the file\n"
    "  QV_LOG_FILE names) in the --log-format format; on standard error plaintext is\n"
    "  coloured only when it is a terminal and NO_COLOR is unset or empty.\n"
    "  With --log-dir or --log-file, records go to the log file as JSON lines, whatever\n"
    "  --log-format says, and standard error gets a short notice naming the file and how\n"
    "  to stop the daemon.\n"
    "  A missing directory of --socket-path is made, with its parents, and said so.\n";

// The logging options are missing from this list because daemon_command adds them separately. Only
// the socket path and stdin mode are marked global; the other options keep the default scope. A
// repeatable option collects its values, so each prefix is given with its own flag and read back
// through take_values.
std::vector<qv_base::cli::OptionSpec> daemon_options() {
  return {
      {.id = "socket_path",
       .long_name = "socket-path",
       .value_name = "SOCKET_PATH",
       .scope = Scope::global,
       .help = "Path to the Unix socket for listening",
       .long_help = "Path to the Unix socket for listening.\n\nWhen running inside a git "
                    "worktree, defaults to a worktree-specific path to prevent socket conflicts "
                    "between multiple worktrees."},
      {.id = "stdin_mode",
       .long_name = "stdin-mode",
       .scope = Scope::global,
       .help = "Run in stdin mode (read SSZ commands from stdin instead of socket)"},
      {.id = "allowed_zfs_dataset",
       .long_name = "allowed-zfs-dataset",
       .value_name = "ALLOWED_ZFS_DATASET",
       .occurrences = Occurrences::repeatable,
       .help = std::string(kZfsHelp)},
      {.id = "allowed_btrfs_path",
       .long_name = "allowed-btrfs-path",
       .value_name = "ALLOWED_BTRFS_PATH",
       .occurrences = Occurrences::repeatable,
       .help = std::string(kBtrfsHelp)},
      {.id = "unrestricted", .long_name = "unrestricted", .help = std::string(kUnrestrictedHelp)},
  };
}

// Gives no value both when no subcommand was typed and when the name is not in the table. The
// comparison is exact, so "Start" does not match "start".
std::optional<Subcommand> subcommand_named(const std::optional<std::string>& name) {
  if (!name)
    return std::nullopt;
  for (const SubcommandRow& row : kSubcommands) {
    if (row.name == *name)
      return row.value;
  }
  return std::nullopt;
}

}  // namespace

// Builds the complete description from the table, the daemon's options and the logging options. It
// is made anew on each call and shares no state, so a caller may alter its copy.
qv_base::cli::Command daemon_command() {
  qv_base::cli::Command command{.name = std::string(kDaemonName), .options = daemon_options()};
  for (const SubcommandRow& row : kSubcommands)
    command.subcommands.push_back({.name = std::string(row.name), .help = std::string(row.help)});
  // The counterpart of take_logging_args in parse_args: without this call the logging options
  // would not be part of the command that is parsed.
  qv_logging::add_logging_options(command);
  command.version = std::string(kDaemonVersion);
  command.after_help = std::string(kLoggingNote);
  return command;
}

// Parses the arguments against daemon_command and moves each match into its Args field. When
// parsing yields no matches, the Exit is handed to the caller unchanged; nothing is printed and
// the process is not ended here.
std::expected<Args, qv_base::cli::Exit> parse_args(std::span<const std::string> arguments) {
  auto matches = qv_base::cli::parse(daemon_command(), arguments);
  if (!matches)
    return std::unexpected(std::move(matches).error());
  Args args;
  // Stays empty when no subcommand was given, which leaves the choice of a default to the caller.
  args.subcommand = subcommand_named(matches->subcommand());
  args.socket_path = matches->take_value("socket_path");
  args.stdin_mode = matches->take_flag("stdin_mode");
  // The keys from here on must repeat the ids in daemon_options letter for letter; the compiler
  // cannot notice a mismatch between the two strings.
  args.allowed_zfs_dataset = matches->take_values("allowed_zfs_dataset");
  args.allowed_btrfs_path = matches->take_values("allowed_btrfs_path");
  // Taken independently of the two allowlists, so Args can hold both the flag and prefixes; which
  // one wins is decided by whoever reads them.
  args.unrestricted = matches->take_flag("unrestricted");
  args.logging = qv_logging::take_logging_args(*matches);
  return args;
}

}  // namespace qv_fs_snapshots_daemon
