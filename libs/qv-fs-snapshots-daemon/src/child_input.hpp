#pragma once
// Writing input to a child's terminal or standard-input pipe.

#include <cstdint>
#include <expected>
#include <span>
#include <system_error>

namespace qv_fs_snapshots_daemon::session_relay {

// One write(2) of `bytes` to `fd`: the count accepted, or the error. A pipe
// whose reading end is closed fails with EPIPE and the SIGPIPE it raises is
// consumed here, so a child that stopped reading cannot end this process.
std::expected<std::size_t, std::error_code> write_some_without_sigpipe(
    int fd, std::span<const std::uint8_t> bytes);

}  // namespace qv_fs_snapshots_daemon::session_relay
