#pragma once
// Build channels and build identities: which build of the unified daemon is
// running, compared with this program's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv_json/value.hpp"

namespace qv_domain_types::build_channel::inputs {

// Displayed and written in JSON as "release" or "dev".
enum class BuildChannel : std::uint8_t { Release, Dev };

[[nodiscard]] std::string_view to_string(BuildChannel channel);
// The channel a JSON value names: exactly "release" or "dev", else none.
[[nodiscard]] std::optional<BuildChannel> channel_from_json(const qv_json::Value& value);

// A channel and, for checkout builds, the checkout's id. Identities are
// equal when channels are equal and the checkout ids are both absent or both
// present with the same bytes.
struct BuildIdentity {
  BuildChannel channel = BuildChannel::Release;
  std::optional<std::string> checkout_id;

  // "channel dev" or "channel release, checkout abc123" (an empty id still
  // gives ", checkout ").
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const BuildIdentity&, const BuildIdentity&) = default;
};

// The identity recorded in the daemon's pid file (keys `channel` and
// `checkout_id`), or none when `channel` is missing or not a channel, or
// `checkout_id` is neither absent, null nor a string. Never an error: the rest
// of the pid file is read as usual.
[[nodiscard]] std::optional<BuildIdentity> identity_from_pid_file(const qv_json::Value& pid_file);

// This program's identity, fixed when it is built (release, no checkout id,
// unless the build defines QV_BUILD_CHANNEL_DEV / QV_BUILD_CHECKOUT_ID).
[[nodiscard]] BuildIdentity current_build_identity();

}  // namespace qv_domain_types::build_channel::inputs
