/*
 * Finds the REST address of a running daemon through its pid file, and yields none when any step
 * of that fails.
 */
#include "qv_background/activity_feed/rest_endpoint.hpp"

#include "qv_server/feed_host.hpp"

namespace qv_background::activity_feed {

std::optional<RestEndpoint> running_daemon_rest_endpoint(const std::filesystem::path& pid_file) {
  const auto read = qv_server::pidfile::read_pid_file_opt(pid_file);
  if (!read || !*read)
    return std::nullopt;
  const qv_server::pidfile::DaemonPidFile& record = **read;
  // Either sign is enough: the instance check, or a live process with the recorded pid.
  const bool running = qv_server::pidfile::daemon_instance_running(pid_file) ||
                       qv_server::pidfile::is_pid_alive(record.pid);
  if (!running || !record.rest)
    return std::nullopt;
  // A recorded host that is not local is refused here, before a feed can connect to it.
  if (!qv_server::feed_host::require_local_feed_host(record.rest->host))
    return std::nullopt;
  return record.rest;
}

}  // namespace qv_background::activity_feed
