#pragma once
// What a serving mode of the daemon (socket or standard input) hands back to
// the start-up: success, or the one error that decides the exit status.
//
// A mode ends with a primary result (what serving itself came to) and a
// cleanup result (what its shutdown sequence came to). Neither may hide the
// other, so the two are folded into one:
//
//   combine_primary_and_cleanup("socket server shutdown", served, cleaned)
//   // both failed: "socket server shutdown: primary operation failed: {served};
//   //               cleanup failed: {cleaned}"

#include <expected>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_fs_snapshots_daemon {

using ModeResult = std::expected<void, qv_base::ErrorChain>;

// Both successful: success. One failed: that error unchanged. Both failed: a
// new error "{context}: primary operation failed: {primary}; cleanup failed:
// {cleanup}", each taking its error's outermost message.
[[nodiscard]] ModeResult combine_primary_and_cleanup(std::string_view context, ModeResult primary,
                                                     ModeResult cleanup);

}  // namespace qv_fs_snapshots_daemon
