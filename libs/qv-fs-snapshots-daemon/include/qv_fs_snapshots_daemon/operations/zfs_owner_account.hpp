#pragma once
// Whose ZFS resources a requester may name and act on. The `qv:owner` label
// is readable by anyone (`zfs get`), so a request that names it proves
// nothing by itself: a requester other than root may stamp, name and act on
// only resources labelled with its own account, its name in the user
// database. Root may act on any.
//
//   if (const auto account = zfs_requester_account(peer_uid)) {   // nothing for root
//     if (auto named = require_zfs_owner_named(*account, "pool/ws/a", identity.owner); !named)
//       return error_reply(named.error());
//     if (auto labelled = co_await require_zfs_owner_label(runner, "pool/ws@s1", *account,
//                                                          ZfsOwnerLabel::required);
//         !labelled)
//       return error_reply(labelled.error());
//   }
//
// Refusals name the resource:
//   "refusing ZFS operation on {target}: qv:owner must be {name}, the account of the
//    requesting uid {uid}"
//   "refusing ZFS operation on {target}: the requesting uid {uid} has no account to own
//    ZFS resources"

#include <sys/types.h>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"

namespace qv_fs_snapshots_daemon::operations {

struct ZfsAccount {
  ::uid_t uid = 0;
  std::optional<std::string> name = {};  // none: the user database has no entry for `uid`
};

// The account `uid` acts as; nothing for root, whom no label binds.
[[nodiscard]] std::optional<ZfsAccount> zfs_requester_account(::uid_t uid);

// The owner a request names (its bytes as they came) must be the account's.
// An owner that is no valid identity text passes, for the request's own
// checks to refuse in their words.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> require_zfs_owner_named(
    const ZfsAccount& account, std::string_view target, const types::ByteString& owner);

// Which label an existing resource must carry.
enum class ZfsOwnerLabel : std::uint8_t {
  required,     // the account's qv:owner, locally set
  if_labelled,  // none at all, or the account's (locally set or inherited)
};

// The label on `target`, read afresh. A target that does not exist passes:
// the request reports its absence itself.
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>> require_zfs_owner_label(
    const CommandRunner& runner, std::string target, ZfsAccount account, ZfsOwnerLabel label);

}  // namespace qv_fs_snapshots_daemon::operations
