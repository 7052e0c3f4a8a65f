#pragma once
// The daemon program: parses its command line, runs a management
// subcommand, or prepares the process (logging, crash report, pid file,
// session, daemon state, shutdown signals) and serves in socket or stdin
// mode until SIGINT or SIGTERM.
//
//   int main(int argc, char** argv) { return qv_fs_snapshots_daemon::main(argc, argv); }
//
// Exit status: 0 when the mode or subcommand succeeded (and for help and
// version), 2 for a usage error, 1 when the run failed ("Error: …" on
// standard error) or status found the daemon not installed or not running.

namespace qv_fs_snapshots_daemon {

[[nodiscard]] int main(int argc, char** argv);

}  // namespace qv_fs_snapshots_daemon
