#pragma once
// Whether a process listens on a Unix-domain socket file: one connection
// attempt that never waits, closed again at once.
//
//   auto probed = qv_platform::probe_unix_socket("/var/run/quorvel/qv-fs-snapshots-daemon");
//   if (probed == SocketProbe::answered) return fail("daemon already running on ...");

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace qv_platform {

enum class SocketProbe : std::uint8_t {
  // A listener took the connection, or has it queued (a full queue counts:
  // someone is listening, merely busy).
  answered,
  // The file is a socket nobody listens on any more (ECONNREFUSED).
  refused,
  // Nothing at the path (ENOENT).
  absent,
};

// The probe's finding, or the error of the attempt when it tells neither
// (EACCES, ENOTSOCK, a path too long for a socket address, ...).
[[nodiscard]] std::expected<SocketProbe, std::error_code> probe_unix_socket(
    const std::filesystem::path& path);

}  // namespace qv_platform
