/*
 * Installs, removes and reports on the daemon as a launchd system service, telling its progress on
 * the context's error stream. The subcommands share the paths that ServicePaths derives from the
 * context, and reach files and external commands through the context's runner. Install and
 * uninstall are coroutines that return at the first fatal error and undo nothing done before it.
 * Both try the newer launchctl verb first and fall back to the legacy one. The status report
 * changes nothing and answers with an exit status.
 */
#include "qv_fs_snapshots_daemon/program/service.hpp"

#include <sys/wait.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <ostream>
#include <vector>

#include "qv_base/io_error.hpp"
#include "qv_base/utf8.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;
using qv_base::ErrorChain;

constexpr std::string_view kExecutableName = "qv-fs-snapshots-daemon";
constexpr std::string_view kLaunchctl = "launchctl";
constexpr std::string_view kCheck = "✓ ";
constexpr std::string_view kWarningSign = "⚠ ";

// The fixed places of one installation, derived from the locations.
struct ServicePaths {
  fs::path cli_directory;
  fs::path architecture_executable;
  // Declared after architecture_executable and therefore initialized after it, which is why that
  // member calls link_target_for instead of reading this one.
  std::string link_target;
  fs::path executable_link;
  fs::path plist_source;
  fs::path plist_destination;
  fs::path log_directory;

  explicit ServicePaths(const ServiceContext& context)
      : cli_directory(context.locations.application_bundle / "Contents/Resources/cli"),
        architecture_executable(cli_directory / link_target_for(context.architecture)),
        link_target(link_target_for(context.architecture)),
        executable_link(cli_directory / kExecutableName),
        plist_source(context.locations.application_bundle / "Contents/Resources/daemons" /
                     plist_name()),
        plist_destination(context.locations.launch_daemons / plist_name()),
        log_directory(context.locations.log_directory) {}

  // For arm64 this gives qv-fs-snapshots-daemon-arm64. The name has no directory, so a link
  // holding it resolves beside itself and keeps working if the bundle is moved.
  static std::string link_target_for(std::string_view architecture) {
    return std::string(kExecutableName) + "-" + std::string(architecture);
  }
  static std::string plist_name() { return std::string(kDaemonLabel) + ".plist"; }
};

std::unexpected<ErrorChain> fail(std::string message) {
  return std::unexpected(ErrorChain(std::move(message)));
}

// The host error carries an errno value, which the generic category turns into the matching system
// text.
std::unexpected<ErrorChain> fail(std::string message, const qv_platform::HostError& cause) {
  return std::unexpected(ErrorChain::from_os(std::move(message),
                                             std::error_code(cause.code, std::generic_category())));
}

std::unexpected<ErrorChain> fail(std::string message, std::error_code cause) {
  return std::unexpected(ErrorChain::from_os(std::move(message), cause));
}

// Existence as the subcommands test it: through links, any failure absent.
bool exists(qv_platform::HostCalls& host, const fs::path& path) {
  return host.stat(path).has_value();
}

// Also true for a dangling link.
bool exists_or_dangles(qv_platform::HostCalls& host, const fs::path& path) {
  return exists(host, path) || host.lstat(path).has_value();
}

// The components of a path, without the empty ones that repeated and
// trailing separators leave.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    // Iterating /A/cli/ yields an empty last part; dropping it makes the path equal to /A/cli.
    // Links and dot-dot parts are not resolved.
    if (!part.empty())
      parts.push_back(part);
  }
  return parts;
}

bool succeeded(const operations::CommandOutput& output) {
  // The exit status has a meaning only after a normal exit, so a command killed by a signal counts
  // as failed.
  return WIFEXITED(output.wait_status) && WEXITSTATUS(output.wait_status) == 0;
}

std::string error_text(const operations::CommandOutput& output) {
  // Command output need not be valid UTF-8, and this text ends up in messages as well as in the
  // searches for known phrases.
  return qv_base::utf8_lossy(output.standard_error);
}

// Reads the mode first, as the failure of that read is reported bare.
ServiceResult set_mode(qv_platform::HostCalls& host, const fs::path& path, ::mode_t mode,
                       std::string message) {
  if (auto status = host.stat(path); !status)
    return std::unexpected(ErrorChain(status.error().text()));
  // Flags of 0 follow a link, so the mode lands on its target. Unlike a mode given at creation,
  // this one is not reduced by the umask.
  if (auto changed = host.fchmodat(qv_platform::kCurrentDirectory, path, mode, 0); !changed)
    return fail(std::move(message), changed.error());
  return {};
}

ServiceResult copy_file(qv_platform::HostCalls& host, const fs::path& from, const fs::path& to) {
  constexpr std::string_view kMessage = "Failed to copy plist to LaunchDaemons";
  auto source = host.open(from, O_RDONLY | O_CLOEXEC);
  if (!source)
    return fail(std::string(kMessage), source.error());
  // The source is read whole before the destination is opened with O_TRUNC, so an unreadable
  // source leaves an installed plist untouched.
  auto content = host.read_all(source->get());
  if (!content)
    return fail(std::string(kMessage), content.error());
  // The mode here applies only if the file is created; one that already exists keeps its own, so
  // install_plist sets the mode again after the copy.
  auto destination = host.open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (!destination)
    return fail(std::string(kMessage), destination.error());
  if (auto written = host.write_all(destination->get(), *content); !written)
    return fail(std::string(kMessage), written.error());
  return {};
}

ServiceResult replace_link(qv_platform::HostCalls& host, const ServicePaths& paths,
                           std::ostream& err, std::string_view architecture) {
  // Creating a link fails if the name is taken, even by a dangling link, so this test must not
  // stop at what the link points to.
  if (exists_or_dangles(host, paths.executable_link)) {
    if (auto removed = host.unlink(paths.executable_link); !removed)
      return fail("Failed to remove existing symlink", removed.error());
  }
  if (auto linked =
          host.symlinkat(paths.link_target, qv_platform::kCurrentDirectory, paths.executable_link);
      !linked)
    return fail("Failed to create symlink", linked.error());
  err << kCheck << "Created symlink for " << architecture << " architecture\n";
  return {};
}

ServiceResult install_plist(const ServiceContext& context, const ServicePaths& paths) {
  qv_platform::HostCalls& host = context.runner.host();
  // Checked apart from the copy so that the error can name the path that was expected in the
  // bundle.
  if (!exists(host, paths.plist_source))
    return fail("Plist not found in app bundle: " + paths.plist_source.string());
  if (auto copied = copy_file(host, paths.plist_source, paths.plist_destination); !copied)
    return copied;
  if (auto mode = set_mode(host, paths.plist_destination, 0644, "Failed to set plist permissions");
      !mode)
    return mode;
  return {};
}

// The launchctl commands the subcommands run on the installed property
// list, each with its message when it cannot be started.
enum class LaunchctlVerb { bootstrap, load, bootout, unload };

// The newer verbs name the system domain explicitly; the legacy ones take just the plist path.
std::vector<std::string> launchctl_args(LaunchctlVerb verb, const std::string& plist) {
  switch (verb) {
    case LaunchctlVerb::bootstrap:
      return {"bootstrap", "system", plist};
    case LaunchctlVerb::load:
      return {"load", plist};
    case LaunchctlVerb::bootout:
      return {"bootout", "system", plist};
    case LaunchctlVerb::unload:
      return {"unload", plist};
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::vector<std::string> chown_args(const std::string& plist) {
  return {"root:wheel", plist};
}

}  // namespace

ServiceContext default_service_context(std::ostream& err) {
  return ServiceContext{.err = err, .socket_path = client::get_default_socket_path()};
}

// Both parameters are references and the body runs only when awaited, so the caller must keep the
// context and the executable result alive until the coroutine ends.
asio::awaitable<ServiceResult> install(
    const ServiceContext& context,
    const std::expected<fs::path, std::error_code>& current_executable) {
  std::ostream& err = context.err;
  qv_platform::HostCalls& host = context.runner.host();
  const ServicePaths paths(context);
  err << "Installing Quorvel daemon as system service...\n";

  // The lookup's failure is passed in as a value, so it is reported here, after the heading, like
  // the other errors.
  if (!current_executable)
    co_return fail("Failed to get current executable path", current_executable.error());
  if (!current_executable->has_parent_path())
    co_return fail("Executable has no parent directory");
  const fs::path actual = current_executable->parent_path();
  // Compared part by part, so a trailing or doubled slash does not matter. The link and the plist
  // are both taken from the bundle, so a copy run from elsewhere is refused before anything is
  // changed.
  if (components(actual) != components(paths.cli_directory))
    co_return fail("Installation must run from app bundle.\nExpected: " +
                   paths.cli_directory.string() + "\nActual: " + actual.string());
  err << kCheck << "Verified running from app bundle\n";

  // Checked before the link is replaced, so that a missing binary does not leave the link
  // dangling.
  if (!exists(host, paths.architecture_executable))
    co_return fail("Architecture-specific binary not found: " +
                   paths.architecture_executable.string());
  if (auto linked = replace_link(host, paths, err, context.architecture); !linked)
    co_return linked;
  if (auto plist = install_plist(context, paths); !plist)
    co_return plist;

  // launchd refuses a system plist that is not owned by root, so the owner has to be set before
  // the bootstrap below.
  auto chown = co_await context.runner.run_to_end(std::string("chown"),
                                                  chown_args(paths.plist_destination.string()));
  // An error here means that chown could not be run; a run that ended badly is caught by the next
  // test.
  if (!chown)
    co_return fail("Failed to run chown", chown.error());
  if (!succeeded(*chown))
    co_return fail("Failed to set plist ownership to root:wheel");
  err << kCheck << "Installed plist to " << paths.plist_destination.string() << "\n";

  if (auto made = host.create_directories(paths.log_directory, 0777); !made)
    co_return fail("Failed to create log directory", made.error());
  // The directory may exist already with another mode, and the umask affects a new one, so 0755 is
  // set explicitly either way.
  if (auto mode =
          set_mode(host, paths.log_directory, 0755, "Failed to set log directory permissions");
      !mode)
    co_return mode;
  err << kCheck << "Created log directory: " << paths.log_directory.string() << "\n";

  err << "Starting daemon via launchctl...\n";
  const std::string plist = paths.plist_destination.string();
  auto bootstrap = co_await context.runner.run_to_end(
      "launchctl", launchctl_args(LaunchctlVerb::bootstrap, plist));
  if (!bootstrap)
    co_return fail("Failed to run launchctl bootstrap", bootstrap.error());
  // Three outcomes: success, an "already loaded" complaint that counts as success, and any other
  // failure, which leads to the legacy command. Failing to start launchctl at all has ended the
  // install above.
  if (succeeded(*bootstrap)) {
    err << kCheck << "Bootstrapped daemon successfully\n";
  } else if (error_text(*bootstrap).find("already loaded") != std::string::npos) {
    err << kCheck << "Daemon was already loaded\n";
  } else {
    err << "Bootstrap failed, trying legacy load command...\n";
    auto load = co_await context.runner.run_to_end(std::string(kLaunchctl),
                                                   launchctl_args(LaunchctlVerb::load, plist));
    if (!load)
      co_return fail("Failed to run launchctl load", load.error());
    // Nothing is left to try after load, so its own error output goes into the message. The copied
    // plist and the link stay in place.
    if (!succeeded(*load))
      co_return fail("Failed to load daemon:\n" + error_text(*load));
    err << kCheck << "Loaded daemon via legacy launchctl load\n";
  }

  err << "Waiting for daemon to start...\n";
  const auto started = std::chrono::steady_clock::now();
  // Looked at once before waiting, so a socket that is already there costs no delay. Only the
  // file's existence is tested, not whether anything answers on it.
  bool running = exists(host, context.socket_path);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The limit is checked before each sleep, so the wait can overrun by up to about one poll
  // interval. With a wait of 3 s and a poll of 1 s, the socket is looked for at about 0, 1, 2 and
  // 3 s. The steady clock keeps changes of the system time out of this.
  while (!running && std::chrono::steady_clock::now() - started < context.socket_wait) {
    timer.expires_after(context.socket_poll);
    co_await timer.async_wait(asio::use_awaitable);
    running = exists(host, context.socket_path);
  }
  const std::string log_directory = paths.log_directory.string();
  if (running) {
    err << kCheck << "Daemon started successfully!\n"
        << "\nInstallation complete.\n"
        << "The daemon will start automatically on system boot.\n"
        << "Logs: " << log_directory << "/daemon.log\n";
  } else {
    // A socket that has not shown up is only a warning: launchd has accepted the job, so the
    // install still returns success.
    err << "\n"
        << kWarningSign << "Warning: Daemon socket not detected within 30 seconds.\n"
        << "The daemon may still be starting. Check logs at:\n"
        << "  " << log_directory << "/daemon.log\n"
        << "  " << log_directory << "/daemon-error.log\n";
  }
  co_return ServiceResult{};
}

asio::awaitable<ServiceResult> uninstall(const ServiceContext& context) {
  std::ostream& err = context.err;
  qv_platform::HostCalls& host = context.runner.host();
  const ServicePaths paths(context);
  err << "Uninstalling Quorvel daemon...\n";
  // The plist alone decides whether there is something to remove. Without it the call succeeds at
  // once, so a repeated uninstall is no error, and a leftover link is not looked at.
  if (!exists(host, paths.plist_destination)) {
    err << "Daemon is not installed (plist not found).\n";
    co_return ServiceResult{};
  }

  err << "Stopping daemon...\n";
  const std::string plist = paths.plist_destination.string();
  // launchctl is given the plist's path, so the daemon has to be stopped before the file is
  // unlinked.
  auto bootout = co_await context.runner.run_to_end("launchctl",
                                                    launchctl_args(LaunchctlVerb::bootout, plist));
  if (!bootout)
    co_return fail("Failed to run launchctl bootout", bootout.error());
  // Besides success, two phrases in this text mean that the job was not loaded, which suits an
  // uninstall just as well. Other failures go on to the legacy unload.
  const std::string bootout_error = error_text(*bootout);
  if (succeeded(*bootout)) {
    err << kCheck << "Stopped daemon\n";
  } else if (bootout_error.find("Could not find") != std::string::npos ||
             bootout_error.find("No such process") != std::string::npos) {
    err << kCheck << "Daemon was not running\n";
  } else {
    err << "Bootout failed, trying legacy unload...\n";
    auto unload = co_await context.runner.run_to_end("launchctl",
                                                     launchctl_args(LaunchctlVerb::unload, plist));
    // If launchctl cannot be started, the uninstall ends with the plist still in place and can be
    // run again.
    if (!unload)
      co_return fail("Failed to run launchctl unload", unload.error());
    if (succeeded(*unload)) {
      err << kCheck << "Unloaded daemon via legacy launchctl unload\n";
    } else {
      // Unlike a failed load during install, this does not stop the work: removing the plist still
      // keeps the daemon from being loaded at the next boot.
      err << "Warning: Failed to unload daemon:\n"
          << error_text(*unload) << "\n"
          << "Continuing with plist removal...\n";
    }
  }

  // Past this point the service counts as uninstalled, which is why a link that cannot be removed
  // below gives only a warning.
  if (auto removed = host.unlink(paths.plist_destination); !removed)
    co_return fail("Failed to remove plist", removed.error());
  err << kCheck << "Removed " << plist << "\n";

  if (exists_or_dangles(host, paths.executable_link)) {
    if (auto removed = host.unlink(paths.executable_link); removed)
      err << kCheck << "Removed symlink\n";
    else
      err << "Warning: Failed to remove symlink: "
          << qv_base::os_error_text(std::error_code(removed.error().code, std::generic_category()))
          << "\n";
  }
  err << "\nUninstallation complete.\n"
      << "Note: Log directory " << paths.log_directory.string() << " was not removed.\n";
  co_return ServiceResult{};
}

// Returns 0 only if the plist is present and the daemon answers; the other combinations return 1.
int report_status(const ServiceContext& context) {
  std::ostream& err = context.err;
  qv_platform::HostCalls& host = context.runner.host();
  const ServicePaths paths(context);
  const bool installed = exists(host, paths.plist_destination);
  // A socket file outlives a daemon that crashed: only an answer counts.
  const bool running = client::daemon_answers_ping(context.socket_path, context.ping_timeout);
  const auto mark = [](bool yes) { return yes ? "✓ Yes" : "✗ No"; };
  const std::string log_directory = paths.log_directory.string();

  err << "Quorvel Daemon Status\n"
      << "===========================\n\n"
      << "Installed: " << mark(installed) << "\n"
      << "Running:   " << mark(running) << "\n\n";
  if (installed) {
    err << "Plist: " << paths.plist_destination.string() << "\n"
        << "Logs:  " << log_directory << "/daemon.log\n";
    // The restart hint fits only this case, because kickstart needs a job that launchd knows by
    // its label.
    if (!running) {
      err << "\n"
          << kWarningSign << "Daemon is installed but not running.\n"
          << "Check logs at " << log_directory << "/daemon-error.log\n"
          << "\nTo restart: sudo launchctl kickstart -k system/" << kDaemonLabel << "\n";
      return 1;
    }
  }
  if (running)
    err << "Socket: " << context.socket_path.string() << "\n";
  // A daemon can answer without being installed, for example when started by hand. The report then
  // shows its socket and the install hint, and still returns 1.
  if (!installed) {
    err << "\nTo install: sudo qv-fs-snapshots-daemon install\n";
    return 1;
  }
  return 0;
}

}  // namespace qv_fs_snapshots_daemon
