/*
 * Decides whether a daemon must be started by a session's recorder instead of by this process, and
 * sends that request. Three environment variables describe the route: the PID file it is for, the
 * recorder's socket, and optionally the owner's process id. Lookup yields a route only if the
 * first two fit and the owner is not this process; the request then blocks until the recorder
 * answers, fails or times out.
 */
#include "qv_server/daemon_spawn_route.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "path_components.hpp"
#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_recorder/ipc.hpp"

namespace qv_server::daemon_spawn_route {
namespace {

constexpr std::chrono::seconds kRecorderTimeout{30};

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

// "+"? digits, within u32, after trimming Unicode white space.
std::optional<std::uint32_t> parse_owner_pid(std::string_view text) {
  text = qv_base::trim_unicode(text);
  // from_chars accepts no plus sign, so it is removed by hand.
  if (text.starts_with('+'))
    text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text, so "12x" is refused although 12 was parsed.
  if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::string refusal_message(std::string_view socket_path, std::string_view reason) {
  return "cannot start the Quorvel daemon from inside an agent session: the session's recorder "
         "at " +
         qv_base::utf8_lossy(socket_path) + " did not start it (" + std::string(reason) +
         "). A daemon started from here would end with this session; start it outside the "
         "session, or run `qv server autostart` once so the service manager starts it";
}

}  // namespace

std::optional<DaemonSpawnRoute> DaemonSpawnRoute::for_daemon(
    const std::filesystem::path& pid_file) {
  const auto routed_pid_file = environment_value("QV_DAEMON_SPAWN_PID_FILE");
  // Compared by components without resolving symlinks: a doubled slash does not matter, but
  // another route to the same file does not match.
  if (!routed_pid_file || path_components::components(*routed_pid_file) !=
                              path_components::components(pid_file.native()))
    return std::nullopt;

  const auto socket = environment_value("QV_DAEMON_SPAWN_SOCKET");
  auto owner = environment_value("QV_DAEMON_SPAWN_OWNER_PID");
  if (owner && !qv_base::is_valid_utf8(*owner))
    owner.reset();
  if (!socket || socket->empty())
    return std::nullopt;
  // The owner does not route to itself. A missing, non-UTF-8 or unparsable owner id does not
  // cancel the route.
  if (owner) {
    if (const auto owner_pid = parse_owner_pid(*owner);
        owner_pid &&
        *owner_pid == static_cast<std::uint32_t>(*qv_platform::posix_host_calls()->getpid())) {
      return std::nullopt;
    }
  }
  return DaemonSpawnRoute(*socket);
}

// Success means the recorder answered with something other than a refusal. A failed exchange and a
// refusal both become the same message, differing only in the reason in parentheses.
std::expected<void, qv_base::ErrorChain> DaemonSpawnRoute::request_spawn() const {
  const auto response =
      qv_recorder::ipc::request_daemon_spawn_blocking(socket_path_, kRecorderTimeout);
  if (!response)
    return std::unexpected(
        qv_base::ErrorChain(refusal_message(socket_path_, response.error().to_string())));
  if (const auto* refused = std::get_if<qv_recorder::ipc::Refused>(&*response)) {
    const std::string_view reason(reinterpret_cast<const char*>(refused->value.data()),
                                  refused->value.size());
    return std::unexpected(
        qv_base::ErrorChain(refusal_message(socket_path_, qv_base::utf8_lossy(reason))));
  }
  return {};
}

}  // namespace qv_server::daemon_spawn_route
