#pragma once
// What the daemon auto-start compares and tells: payload versions, build
// identities, and the tail of a daemon's log for a failed start. None of
// these fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_domain_types/build_channel.hpp"
#include "qv_server/client/options.hpp"

namespace qv_server::client {

using qv_domain_types::build_channel::inputs::BuildIdentity;

// The most of a daemon's log that a failure message quotes.
inline constexpr std::size_t kLogExcerptBytes = 4096;

// Whether a daemon that recorded `recorded` runs the payload this client
// `expected`, compared as `match` says.
[[nodiscard]] bool payload_version_matches(std::string_view recorded, std::string_view expected,
                                           VersionMatch match);

// Why the daemon's build identity is not this client's, or none when they
// agree: "daemon reports no build channel (it predates build channels); this
// client is <own>" or "daemon build (<daemon>) differs from this client's
// (<own>)".
[[nodiscard]] std::optional<std::string> describe_build_identity_mismatch(
    const std::optional<BuildIdentity>& daemon, const BuildIdentity& own);

// Why the started daemon did not come up, to append to a readiness failure:
// "; last <n> byte(s) of daemon log <path>:\n<text>" with at most the last
// 4096 bytes of the log named after "--log-file" in `spawn_args` (invalid
// UTF-8 replaced, trailing white space dropped); "; the daemon wrote nothing
// to its log <path> before the readiness timeout" (`before_timeout`) or
// "... before exiting" for an empty or blank log; "; daemon log <path> is
// unreadable: <error>"; the empty text without "--log-file".
[[nodiscard]] std::string daemon_log_excerpt(const std::vector<std::string>& spawn_args,
                                             bool before_timeout);

}  // namespace qv_server::client
