/*
 * Works out where the daemon's PID file, control socket, locks and log live. The first two come
 * from environment variables or the home directory, and the overloads taking a PathEnvironment let
 * a caller supply those values. The locks and the log are derived from the PID file's path, so
 * processes that agree on that path agree on them too.
 */
#include "qv_server/paths.hpp"

#include <cstdlib>

#include "qv_base/utf8.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_platform/own_process.hpp"

namespace qv_server::paths {
namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

// A variable that is set but not UTF-8 is treated as unset.
const std::string* usable(const std::optional<std::string>& value) {
  return value && qv_base::is_valid_utf8(*value) ? &*value : nullptr;
}

std::filesystem::path home_of(const PathEnvironment& environment) {
  return environment.home ? *environment.home : home_directory();
}

}  // namespace

PathEnvironment PathEnvironment::of_process() {
  return {environment_value("QV_HOME"), environment_value("QV_SOCKET_DIR"), std::nullopt};
}

// An unset or empty HOME falls back to the user database entry of the real uid, and then to the
// current directory.
std::filesystem::path home_directory() {
  if (const auto home = environment_value("HOME"); home && !home->empty())
    return *home;
  if (auto home = qv_platform::user_database_home(qv_platform::real_uid()))
    return *std::move(home);
  return ".";
}

std::filesystem::path default_pid_file_path() {
  return default_pid_file_path(PathEnvironment::of_process());
}

std::filesystem::path default_pid_file_path(const PathEnvironment& environment) {
  if (const std::string* qv_home = usable(environment.qv_home))
    return std::filesystem::path(*qv_home) / "server.pid";
  return home_of(environment) / "Library" / "Application Support" / "quorvel" / "server.pid";
}

std::filesystem::path default_control_socket_path() {
  return default_control_socket_path(PathEnvironment::of_process());
}

// The socket directory wins over QV_HOME, which wins over the caches directory.
std::filesystem::path default_control_socket_path(const PathEnvironment& environment) {
  if (const std::string* socket_dir = usable(environment.socket_dir))
    return std::filesystem::path(*socket_dir) / "daemon.sock";
  if (const std::string* qv_home = usable(environment.qv_home))
    return std::filesystem::path(*qv_home) / "daemon.sock";
  auto under_caches =
      home_of(environment) / "Library" / "Caches" / kReverseDnsDirectory / "daemon.sock";
  // A socket address holds only a short path, so a long home directory moves the default to /tmp.
  // Explicitly configured directories are not measured.
  if (under_caches.native().size() <= kMaxSocketPathBytes)
    return under_caches;
  return std::filesystem::path("/tmp") / kReverseDnsDirectory / "daemon.sock";
}

// Replaces only the last extension: server.pid becomes server.pid.lock with "pid.lock", and
// server.log with "log".
std::filesystem::path with_extension(const std::filesystem::path& path,
                                     std::string_view extension) {
  std::filesystem::path renamed = path;
  renamed.replace_extension(std::filesystem::path(extension));
  return renamed;
}

std::filesystem::path daemon_client_lock_path(const std::filesystem::path& pid_file) {
  return with_extension(pid_file, "pid.lock");
}

std::filesystem::path instance_lock_path(const std::filesystem::path& pid_file) {
  return with_extension(pid_file, "pid.instance-lock");
}

std::filesystem::path daemon_log_path(const std::filesystem::path& pid_file) {
  return with_extension(pid_file, "log");
}

}  // namespace qv_server::paths
