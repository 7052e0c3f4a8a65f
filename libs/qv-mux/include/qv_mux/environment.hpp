#pragma once
// How the multiplexer backends read their environment variables: a variable
// counts only when it is set and its value is valid UTF-8; an empty value
// counts. Every setting is read anew on each call, so a change made while the
// program runs applies to the next tool command.
//
//   present_env("TMUX")                                   // set, even empty
//   timeout_secs_from_env("QV_TMUX_COMMAND_TIMEOUT_SECS", 15)

#include <cstdint>
#include <optional>
#include <string_view>

namespace qv_mux::utils {

// The value of `name` when it counts as set. The view points into the
// environment and is valid until the variable is changed.
[[nodiscard]] std::optional<std::string_view> present_env(std::string_view name);

// A time-out setting in whole seconds: decimal digits with at most one
// leading "+". Unset, not UTF-8, malformed (empty, signed with "-", with
// white space, too large for 64 bits) or 0 gives `default_secs`.
[[nodiscard]] std::uint64_t timeout_secs_from_env(std::string_view name,
                                                  std::uint64_t default_secs);

}  // namespace qv_mux::utils
