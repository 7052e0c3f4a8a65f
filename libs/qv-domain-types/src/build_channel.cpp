/*
 * Describes which build is running, as a release channel plus an optional checkout id, and reads
 * the same identity back from a pid file's JSON. The current identity is fixed at compile time by
 * preprocessor definitions.
 */
#include "qv_domain_types/build_channel.hpp"

namespace qv_domain_types::build_channel::inputs {

std::string_view to_string(BuildChannel channel) {
  return channel == BuildChannel::Dev ? "dev" : "release";
}

// Matching is case-sensitive, so `Dev` gives nullopt just as a number does.
std::optional<BuildChannel> channel_from_json(const qv_json::Value& value) {
  if (!value.is_string())
    return std::nullopt;
  if (value.as_string() == "release")
    return BuildChannel::Release;
  if (value.as_string() == "dev")
    return BuildChannel::Dev;
  return std::nullopt;
}

std::string BuildIdentity::to_string() const {
  std::string out = "channel ";
  // The qualification is needed: inside this member, a plain `to_string` would find the member
  // itself, which takes no argument.
  out += inputs::to_string(channel);
  if (checkout_id)
    out += ", checkout " + *checkout_id;
  return out;
}

std::optional<BuildIdentity> identity_from_pid_file(const qv_json::Value& pid_file) {
  const qv_json::Value* channel_value = pid_file.find("channel");
  if (channel_value == nullptr)
    return std::nullopt;
  const auto channel = channel_from_json(*channel_value);
  if (!channel)
    return std::nullopt;
  BuildIdentity identity{*channel, std::nullopt};
  // A missing or null id means an identity without a checkout. An id of another type rejects the
  // whole identity instead of being dropped.
  if (const qv_json::Value* checkout = pid_file.find("checkout_id");
      checkout != nullptr && !checkout->is_null()) {
    if (!checkout->is_string())
      return std::nullopt;
    identity.checkout_id = checkout->as_string();
  }
  return identity;
}

BuildIdentity current_build_identity() {
#if defined(QV_BUILD_CHANNEL_DEV)
  constexpr BuildChannel kChannel = BuildChannel::Dev;
#else
  constexpr BuildChannel kChannel = BuildChannel::Release;
#endif
#if defined(QV_BUILD_CHECKOUT_ID)
  // The definition must expand to something std::string can be built from, such as a quoted
  // literal.
  return BuildIdentity{kChannel, std::string(QV_BUILD_CHECKOUT_ID)};
#else
  return BuildIdentity{kChannel, std::nullopt};
#endif
}

}  // namespace qv_domain_types::build_channel::inputs
