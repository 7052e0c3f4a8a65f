/*
 * Decides whether a ZFS resource belongs to the account that asked for an operation on it. The
 * requesting uid is first turned into an account, whose name is then compared either with an owner
 * name the caller already holds or with the owner property read from the live resource. Both
 * comparisons end in the same refusal text when the names differ. Uid 0 yields no account, so a
 * caller has nothing to compare for root.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_owner_account.hpp"

#include "qv_fs_snapshots_daemon/operations/zfs_identity.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

std::unexpected<qv_base::ErrorChain> refusal(std::string_view target, const ZfsAccount& account) {
  std::string text = std::string("refusing ZFS operation on ").append(target).append(": ");
  const std::string uid = std::to_string(account.uid);
  if (!account.name)
    text.append("the requesting uid ").append(uid).append(" has no account to own ZFS resources");
  else
    text.append(kZfsOwnerProperty)
        .append(" must be ")
        .append(*account.name)
        .append(", the account of the requesting uid ")
        .append(uid);
  return std::unexpected(qv_base::ErrorChain(std::move(text)));
}

// Whether the query found any value for the property: ZFS prints "-" as
// the source of a property set nowhere.
bool is_set(const ZfsPropertyValue& property) {
  return property.source != "-";
}

}  // namespace

// No result means root; an account whose name is empty means a uid without a usable database
// entry. The two must stay apart, because a nameless account matches no stored owner and is
// refused below.
std::optional<ZfsAccount> zfs_requester_account(::uid_t uid) {
  if (uid == 0)
    return std::nullopt;
  return ZfsAccount{.uid = uid, .name = qv_platform::user_database_name(uid)};
}

std::expected<void, qv_base::ErrorChain> require_zfs_owner_named(const ZfsAccount& account,
                                                                 std::string_view target,
                                                                 const types::ByteString& owner) {
  // Compares names only: an owner field that does not parse passes here, and just a readable name
  // that differs from the account is refused.
  const auto named = zfs_identity_field("ZFS QV owner", owner);
  if (!named || (account.name && *named == *account.name))
    return {};
  return refusal(target, account);
}

asio::awaitable<std::expected<void, qv_base::ErrorChain>> require_zfs_owner_label(
    const CommandRunner& runner, std::string target, ZfsAccount account, ZfsOwnerLabel label) {
  const auto stored = co_await read_zfs_identity(runner, target);
  if (!stored) {
    // A failed property read may only mean that the resource is gone, so a second query settles
    // it. Absence counts as success because nothing is left to own; otherwise the first error is
    // returned, even if the presence query failed too.
    const auto presence = co_await zfs_resource_presence(runner, target);
    if (presence && *presence == ZfsPresence::absent)
      co_return std::expected<void, qv_base::ErrorChain>{};
    co_return std::unexpected(stored.error());
  }
  // A property missing from the map and one whose source is "-" are treated alike, as no label.
  const auto found = stored->find(kZfsOwnerProperty);
  const ZfsPropertyValue* owner =
      found != stored->end() && is_set(found->second) ? &found->second : nullptr;
  if (owner == nullptr && label == ZfsOwnerLabel::if_labelled)
    co_return std::expected<void, qv_base::ErrorChain>{};
  // An inherited label is enough under if_labelled. Otherwise the property must be set on the
  // resource itself, so a child that merely inherits "alice" from its parent is refused even to
  // alice.
  const bool set_as_required =
      owner != nullptr && (label == ZfsOwnerLabel::if_labelled || owner->is_local());
  if (set_as_required && account.name && owner->value == *account.name)
    co_return std::expected<void, qv_base::ErrorChain>{};
  co_return refusal(target, account);
}

}  // namespace qv_fs_snapshots_daemon::operations
