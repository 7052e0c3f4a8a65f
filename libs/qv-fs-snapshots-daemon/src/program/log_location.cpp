/*
 * Works out where the log file lives and makes its directories. Resolution only computes paths
 * from the arguments and an environment lookup passed in, so it touches no disk; creation is a
 * separate step on its result. The directory comes from the option, else the environment variable,
 * else the home directory.
 */
#include "qv_fs_snapshots_daemon/program/log_location.hpp"

#include <cstdlib>

#include "qv_base/utf8.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;

fs::path home_directory(const EnvironmentLookup& environment) {
  // Under sudo the logs belong with the invoking user, not with root.
  if (const auto user = environment("SUDO_USER")) {
    // For SUDO_USER=ann, HOME_ann is tried first, then /Users/ann is assumed.
    if (auto home = environment("HOME_" + *user))
      return *home;
    return fs::path("/Users") / *user;
  }
  if (auto home = environment("HOME"))
    return *home;
  return {};
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    // A value that is not valid UTF-8 counts as unset.
    if (value == nullptr || !qv_base::is_valid_utf8(value))
      return std::nullopt;
    return std::string(value);
  };
}

LogLocation resolve_log_location(const qv_logging::CliLoggingArgs& logging,
                                 const EnvironmentLookup& environment) {
  LogLocation location;
  // Only the two options turn file logging on; the environment variable merely moves the
  // directory.
  location.file_logging = logging.log_dir.has_value() || logging.log_file.has_value();
  if (logging.log_dir) {
    location.directory = *logging.log_dir;
  } else if (auto from_environment = environment("QV_FS_SNAPSHOTS_LOG_DIR")) {
    location.directory = *from_environment;
    location.create_directory = true;
  } else {
    location.directory = home_directory(environment) / "Library" / "Logs" / "quorvel";
    location.create_directory = true;
  }
  // A relative file is placed under the directory: /tmp/logs with a/b.log gives /tmp/logs/a/b.log.
  // An absolute one ignores the directory.
  if (!logging.log_file)
    location.file = location.directory / kDaemonLogFileName;
  else if (fs::path(*logging.log_file).is_absolute())
    location.file = *logging.log_file;
  else
    location.file = location.directory / *logging.log_file;
  return location;
}

void create_log_directories(qv_platform::HostCalls& host, const LogLocation& location) {
  if (location.create_directory && !location.directory.empty())
    (void)host.create_directories(location.directory, 0777);
  // The file's parent can differ from the directory, so it is made separately. Failures are
  // dropped in both cases.
  if (const fs::path parent = location.file.parent_path(); !parent.empty())
    (void)host.create_directories(parent, 0777);
}

}  // namespace qv_fs_snapshots_daemon
