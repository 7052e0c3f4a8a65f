#pragma once
// The fake daemon's listening socket and readiness byte, shared by its two
// ways of starting (main.cpp).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "fake_daemon.hpp"
#include "qv_base/error_chain.hpp"
#include "qv_base/unique_fd.hpp"

namespace qv_server::fake_daemon {

// A listening Unix socket at `path` (a stale file there is replaced).
[[nodiscard]] std::expected<qv_base::UniqueFd, qv_base::ErrorChain> listen_on(
    const std::string& path);

// Writes the readiness byte to the descriptor QV_DAEMON_READY_TOKEN names,
// if any, and closes it.
void signal_ready();

// Serves one connection after another; returns only when accept fails.
[[nodiscard]] std::string serve_forever(const qv_base::UniqueFd& listener, Script& script,
                                        const std::optional<std::filesystem::path>& journal);

}  // namespace qv_server::fake_daemon
