#pragma once
// The status-bar feeds read the daemon's REST endpoint (the pid file's
// "rest") only when it is on this machine, so a pid file cannot point them
// at another host.

#include <expected>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_server::feed_host {

// Success when `host` is "localhost", an IPv4 address whose first octet is
// 127, or the IPv6 address ::1 (in any spelling); otherwise the refusal
// "the tray feed only reads a local daemon, not <host>".
[[nodiscard]] std::expected<void, qv_base::ErrorChain> require_local_feed_host(
    std::string_view host);

}  // namespace qv_server::feed_host
