#pragma once
// A request body judged by the sizes of its launch's argv and environment,
// and of every other list it carries (list_bounds.hpp), as they lie in its
// bytes, before it is decoded: a launch of millions of empty arguments, or
// a lease renewal of millions of empty names, is refused for its count
// without millions of items being made (tens of MiB and seconds of work),
// and with the texts the decoded launch would be refused with
// (exec_bounds.hpp), in the same order. A body
// whose offsets do not hold is left to the decoder, which refuses it with
// its own error.
//
//   if (auto refusal = refusal_before_decoding(body, qv_platform::exec_limits()))
//     reply(types::error_reply(*refusal));   // nothing decoded, nothing logged of it

#include <optional>
#include <string>

#include "qv_platform/exec_limits.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_fs_snapshots_daemon::server {

// Why the request in `body` (selector byte, then payload) is refused by the
// sizes of its lists alone: for LaunchQuorvelFsSandbox its environment's
// bounds, then exec's, then its path lists'; for RunElevated exec's; for
// RenewZfsLease its targets'. Nothing for any other request, one within
// bounds, or one whose offsets do not hold.
[[nodiscard]] std::optional<std::string> refusal_before_decoding(qv_ssz::ByteView body,
                                                                 qv_platform::ExecLimits limits);

}  // namespace qv_fs_snapshots_daemon::server
