#include "qv_fs_snapshots_daemon/program/daemon_main.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log_targets.hpp"
#include "qv_base/error_report.hpp"
#include "qv_domain_types/dev_mode.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_fs_snapshots_daemon/mode_result.hpp"
#include "qv_fs_snapshots_daemon/operations/deletion_journal.hpp"
#include "qv_fs_snapshots_daemon/program/args.hpp"
#include "qv_fs_snapshots_daemon/program/crash_report.hpp"
#include "qv_fs_snapshots_daemon/program/log_location.hpp"
#include "qv_fs_snapshots_daemon/program/pid_file.hpp"
#include "qv_fs_snapshots_daemon/program/service.hpp"
#include "qv_fs_snapshots_daemon/program/start_up.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_fs_snapshots_daemon/shutdown_signals.hpp"
#include "qv_fs_snapshots_daemon/socket_mode.hpp"
#include "qv_fs_snapshots_daemon/stdin_mode.hpp"
#include "qv_logging/file_pipeline.hpp"
#include "qv_logging/logging_guard.hpp"
#include "qv_platform/descriptor_limit.hpp"
#include "qv_platform/detached_work.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/own_process.hpp"
#include "qv_platform/process_session.hpp"
#include "qv_platform/standard_error.hpp"
#include "qv_trace/trace.hpp"

namespace qv_fs_snapshots_daemon {

namespace {

// The daemon's own file log: five files of 10 MiB at most.
constexpr qv_logging::file_logging::LogBounds kDaemonLogBounds{
    .max_file_size_bytes = 10485760,
    .retained_files = 5,
};

// Runs `task` on the one-thread runtime until it finishes; an exception it
// lets escape reaches the crash report.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr escaped;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
      [&](std::exception_ptr thrown) {
        escaped = thrown;
        io.stop();
      });
  io.restart();
  io.run();
  if (escaped)
    std::rethrow_exception(escaped);
  return std::move(*result);
}

// Management subcommands: they run before any daemon preparation and ignore
// every daemon option.
int run_service_subcommand(Subcommand subcommand, std::ostream& err) {
  const ServiceContext context = default_service_context(err);
  if (subcommand == Subcommand::status)
    return report_status(context);
  asio::io_context io(1);
  const ServiceResult result = subcommand == Subcommand::install
                                   ? run_on(io, install(context, qv_platform::current_executable()))
                                   : run_on(io, uninstall(context));
  if (result)
    return 0;
  err << qv_base::error_report(result.error());
  return 1;
}

using LoggingSetUp = std::expected<std::optional<qv_logging::LoggingGuard>, qv_base::ErrorChain>;

LoggingSetUp set_up_logging(qv_logging::CliLoggingArgs logging, const LogLocation& where) {
  const qv_logging::CliLogLevel level = logging.log_level.value_or(qv_logging::CliLogLevel::info);
  if (!where.file_logging) {
    auto guard = std::move(logging).init_with_default_level(kDaemonName, qv_logging::ForceFile::no,
                                                            qv_logging::CliLogLevel::info);
    if (!guard)
      return std::unexpected(guard.error().chain());
    return std::move(*guard);
  }
  // The file is read by tools, not people: JSON whatever --log-format says.
  auto guard = qv_logging::init_to_file_with_config(kDaemonName, qv_logging::facade_level(level),
                                                    qv_logging::RecordFormat::json, where.file,
                                                    kDaemonLogBounds);
  if (!guard)
    return std::unexpected(guard.error().chain());
  QV_INFO(log_targets::kDaemon, "Logging initialized to file", {"operation", "logging_init"},
          {"log_level", qv_logging::to_string(level)}, {"log_format", "json"},
          {"log_destination", where.file.string()});
  return std::optional<qv_logging::LoggingGuard>(std::move(*guard));
}

void start_new_session() {
  const auto session = qv_platform::start_new_session();
  if (session) {
    QV_DEBUG(log_targets::kDaemon, "Created new session", {"operation", "setsid"},
             {"sid", *session});
    return;
  }
  // EPERM: already a process-group leader, which is all setsid is for.
  if (session.error() != std::errc::operation_not_permitted)
    QV_WARN(log_targets::kDaemon, "setsid() failed", {"error", session.error().message()});
}

// Every client connection holds descriptors of the daemon's; the bounds
// per user are set against the hard limit, not the small default soft one.
void raise_descriptor_limit() {
  const auto raised = qv_platform::raise_descriptor_limit();
  if (!raised) {
    QV_WARN(log_targets::kDaemon, "Failed to raise the open-file limit",
            {"operation", "raise_descriptor_limit"}, {"error", raised.error().message()});
    return;
  }
  QV_DEBUG(log_targets::kDaemon, "Open-file limit raised to the hard limit",
           {"operation", "raise_descriptor_limit"}, {"soft", std::uint64_t{raised->soft}},
           {"hard", std::uint64_t{raised->hard}});
}

// Whether the socket's directory is missing now: the pid file, written next
// to the socket, then makes it, and that is worth a word.
bool socket_directory_missing(qv_platform::HostCalls& host, const std::string& socket_path) {
  const std::filesystem::path directory = std::filesystem::path(socket_path).parent_path();
  if (directory.empty())
    return false;
  const auto status = host.stat(directory);
  return !status && status.error().code == ENOENT;
}

// With file logging nothing else reaches the terminal, so a person who
// started the daemon in the foreground is told once where its records go
// and how it ends.
std::string file_logging_notice(const Args& args, const std::string& socket_path,
                                const LogLocation& where, ::pid_t pid, bool made_socket_directory) {
  const std::string prefix = std::string(kDaemonName) + ": ";
  std::string notice =
      prefix + "pid " + std::to_string(pid) +
      (args.stdin_mode ? " reads requests on standard input" : " serves " + socket_path) +
      "; its records go to " + where.file.string() + " as JSON lines\n";
  if (made_socket_directory)
    notice += prefix + "made the missing socket directory " +
              std::filesystem::path(socket_path).parent_path().string() + "\n";
  notice += prefix + "stop it with Ctrl-C or kill -TERM " + std::to_string(pid) +
            (args.stdin_mode ? ", or end its input\n" : "\n");
  return notice;
}

// Steps after the logging set-up, up to the mode's end. The locals are
// released in reverse order of declaration: the daemon state, the pid file
// (removing it), then the span once the caller's scope ends.
ModeResult prepare_and_serve(asio::io_context& io, const Args& args, const std::string& socket_path,
                             const LogLocation& where) {
  const auto host = qv_platform::posix_host_calls();
  const ::pid_t pid = host->getpid().value_or(0);

  install_crash_report();
  raise_descriptor_limit();

  std::optional<ShutdownSignals> signals;
  const bool socket_directory_was_missing = socket_directory_missing(*host, socket_path);
  const std::optional<PidFileGuard> pid_file = write_pid_file(host, socket_path, pid);
  const bool made_socket_directory =
      socket_directory_was_missing && !socket_directory_missing(*host, socket_path);
  if (made_socket_directory) {
    QV_INFO(log_targets::kDaemon, "Made the missing socket directory",
            {"operation", "socket_dir_made"},
            {"path", std::filesystem::path(socket_path).parent_path().string()});
  }
  if (where.file_logging) {
    (void)qv_platform::write_standard_error(
        file_logging_notice(args, socket_path, where, pid, made_socket_directory));
  }
  start_new_session();

  QV_INFO(log_targets::kDaemon, "Starting QV filesystem snapshots daemon", {"pid", pid});
  QV_DEBUG(log_targets::kDaemon, "Daemon startup parameters", {"operation", "daemon_startup"},
           {"socket_path", socket_path}, {"stdin_mode", args.stdin_mode}, {"pid", pid});

  const qv_logging::CliLogLevel level =
      args.logging.log_level.value_or(qv_logging::CliLogLevel::info);
  std::shared_ptr<server::DaemonState> state = server::DaemonState::new_with_options({
      .log_level = std::string(qv_logging::to_string(level)),
      .log_directory = where.directory,
      .allowlists =
          {
              .zfs_datasets = args.allowed_zfs_dataset,
              .btrfs_paths = without_trailing_slashes(args.allowed_btrfs_path),
              .unrestricted = effective_unrestricted({
                  .flag = args.unrestricted,
                  .dev_mode = args.unrestricted ? false : qv_domain_types::workspace::is_dev_mode(),
                  .socket_path = socket_path,
              }),
          },
      .file_logging = where.file_logging,
      // Only root takes subvolumes from their owners while it deletes them.
      .btrfs_deletion_journal = host->geteuid().value_or(1) == 0
                                    ? std::filesystem::path(operations::kDefaultDeletionJournal)
                                    : std::filesystem::path(),
  });
  QV_DEBUG(log_targets::kDaemon, "Daemon state initialized successfully",
           {"operation", "daemon_state_init"});

  QV_DEBUG(log_targets::kDaemon, "Setting up SIGINT, SIGTERM, and SIGHUP signal handlers",
           {"operation", "signal_handlers_setup"});
  auto installed = ShutdownSignals::install(io.get_executor());
  if (!installed)
    return std::unexpected(
        qv_base::ErrorChain::from_os("registering the shutdown signals", installed.error()));
  signals.emplace(std::move(*installed));
  QV_DEBUG(log_targets::kDaemon, "Signal handlers configured successfully",
           {"operation", "signal_handlers_ready"});

  ModeResult served = [&] {
    if (args.stdin_mode) {
      QV_INFO(log_targets::kDaemon, "Running in stdin mode");
      return run_on(io, run_stdin_mode(std::move(state), *signals));
    }
    QV_INFO(log_targets::kDaemon, "Running in socket mode", {"operation", "start_daemon"},
            {"socket_path", socket_path});
    return run_on(io, run_socket_mode(socket_path, std::move(state), *signals));
  }();
  if (const std::size_t unfinished = qv_platform::detached_work_running(); unfinished != 0) {
    QV_WARN(log_targets::kDaemon, "Not waiting for chroot clean-ups that have not ended",
            {"operation", "shutdown_cleanups_left"}, {"unfinished", unfinished});
  }
  return served;
}

ModeResult run_daemon(const Args& args) {
  const std::string socket_path = args.socket_path.value_or(client::get_default_socket_path());
  const LogLocation where = resolve_log_location(args.logging, process_environment());
  create_log_directories(*qv_platform::posix_host_calls(), where);

  LoggingSetUp logging = set_up_logging(args.logging, where);
  if (!logging)
    return std::unexpected(std::move(logging).error());

  // The runtime outlives everything bound to it; the logging guard outlives
  // the span, which outlives the serving.
  asio::io_context io(1);
  QV_SPAN(daemon_span, ::qv_trace::Level::info, log_targets::kDaemon, "daemon",
          {"component", std::string(kDaemonName)});
  return prepare_and_serve(io, args, socket_path, where);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can write to a pipe whose reader is gone.
  (void)qv_platform::ignore_broken_pipe();

  const std::vector<std::string> arguments(argv, argv + argc);
  const auto args = parse_args(arguments);
  if (!args) {
    const qv_base::cli::Exit& exit = args.error();
    (exit.stream == qv_base::cli::Stream::standard_output ? std::cout : std::cerr) << exit.text;
    return exit.status;
  }

  if (args->subcommand && *args->subcommand != Subcommand::start)
    return run_service_subcommand(*args->subcommand, std::cerr);

  const ModeResult served = run_daemon(*args);
  if (!served)
    std::cerr << qv_base::error_report(served.error());
  const int status = served ? 0 : 1;
  // A clean-up a peer holds may never end: the process does not wait for
  // it, nor runs the exit handlers and destructors it could still be using.
  if (qv_platform::detached_work_running() != 0)
    qv_platform::end_process_now(status);
  return status;
}

}  // namespace qv_fs_snapshots_daemon
