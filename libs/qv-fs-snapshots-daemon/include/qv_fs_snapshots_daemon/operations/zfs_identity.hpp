#pragma once
// Who a ZFS resource belongs to, stored on the resource itself as five user
// properties, and the checks that prove ownership before anything changes it.
//
//   auto settings = zfs_dataset_identity_properties(identity);   // five "-o" values
//   if (auto owned = co_await authorize_zfs_owned_resource(runner, target, policy); !owned)
//     co_return types::error_reply(owned.error());
//
// Only locally set values count: a value inherited from a parent, received
// or defaulted never proves anything. Every check reads all five properties
// afresh with one query; nothing is cached. Request fields arrive as raw
// bytes and are trusted only after these checks. The lease expiry is checked
// for form, never against the clock.
//
// Every error is the text the request answers with.

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/operations/command_runner.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"

namespace qv_fs_snapshots_daemon::operations {

inline constexpr std::string_view kZfsOwnerProperty = "qv:owner";
inline constexpr std::string_view kZfsBranchProperty = "qv:branch";
inline constexpr std::string_view kZfsLeaseIdProperty = "qv:lease-id";
inline constexpr std::string_view kZfsLeaseExpiresProperty = "qv:lease-expires";
inline constexpr std::string_view kZfsLifecycleProperty = "qv:lifecycle";

// The order of the settings list and of the identity query.
inline constexpr std::array<std::string_view, 5> kZfsIdentityProperties = {
    kZfsOwnerProperty, kZfsBranchProperty, kZfsLeaseIdProperty, kZfsLeaseExpiresProperty,
    kZfsLifecycleProperty};

// One property as the identity query reports it.
struct ZfsPropertyValue {
  std::string value;
  std::string source;  // "local", "inherited from ...", "default", "-", ...

  [[nodiscard]] bool is_local() const noexcept { return source == "local"; }
  friend bool operator==(const ZfsPropertyValue&, const ZfsPropertyValue&) = default;
};

// Property name to value and source, one entry per line of the query.
using ZfsIdentityMap = std::map<std::string, ZfsPropertyValue, std::less<>>;

// An identity text (owner, branch, lease id): UTF-8, 1 to 255 characters
// from [A-Za-z0-9_.:-]. `label` names the field in the error:
// "invalid {label}: value is not UTF-8" or
// "invalid {label}: expected 1-255 characters from [A-Za-z0-9_.:-]".
[[nodiscard]] std::expected<std::string, qv_base::ErrorChain> zfs_identity_field(
    std::string_view label, std::string_view bytes);
[[nodiscard]] std::expected<std::string, qv_base::ErrorChain> zfs_identity_field(
    std::string_view label, const types::ByteString& bytes);

// Exactly "ephemeral-workspace" or "retained-snapshot".
[[nodiscard]] std::expected<std::string, qv_base::ErrorChain> zfs_lifecycle(
    const types::ByteString& bytes);

// The five "-o" settings in property order ("qv:owner=...", ...,
// "qv:lifecycle=..."), for snapshots and renewal: either lifecycle. An
// expiry of 0, or of 2^63 and above (a negative signed value on the wire),
// is refused.
[[nodiscard]] std::expected<std::vector<std::string>, qv_base::ErrorChain> zfs_identity_properties(
    const types::ZfsResourceIdentity& identity);

// The same for created datasets and clones: only "ephemeral-workspace".
[[nodiscard]] std::expected<std::vector<std::string>, qv_base::ErrorChain>
zfs_dataset_identity_properties(const types::ZfsResourceIdentity& identity);

// An exact policy with every field checked.
struct ValidatedZfsExactPolicy {
  std::string owner;
  std::string branch;
  std::string lease_id;
  std::string lifecycle;
};
[[nodiscard]] std::expected<ValidatedZfsExactPolicy, qv_base::ErrorChain> validate_zfs_exact_policy(
    const types::ZfsExactResourcePolicy& policy);

// The identity map in the output of the identity query on `target`: lines
// split at "\n" (a "\r" before it dropped), each at tabs into property,
// value and source. A fourth field or a repeated property is
// "malformed QV identity for ZFS target {target}".
[[nodiscard]] std::expected<ZfsIdentityMap, qv_base::ErrorChain> parse_zfs_identity(
    std::string_view target, std::string_view output);

// Runs `zfs get -H -p -o property,value,source qv:owner,...,qv:lifecycle
// target` and parses it. A failed query is
// "failed to read QV identity for ZFS target {target}: {tool error}".
[[nodiscard]] asio::awaitable<std::expected<ZfsIdentityMap, qv_base::ErrorChain>> read_zfs_identity(
    const CommandRunner& runner, std::string target);

// The branch and lease id an exact request must find.
struct ExpectedBranchAndLease {
  std::string branch;
  std::string lease_id;
};

// Succeeds only when `target` carries locally set qv:owner and qv:lifecycle
// equal to `owner` and `lifecycle`, well-formed local qv:branch and
// qv:lease-id (equal to `exact` when given) and a local qv:lease-expires of
// at least 1. The first failing check decides the message. A
// "retained-snapshot" lifecycle on a name without "@" is refused before any
// command runs.
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>>
authorize_zfs_resource_identity(const CommandRunner& runner, std::string target, std::string owner,
                                std::string lifecycle, std::optional<ExpectedBranchAndLease> exact);

// Owner and lifecycle of `policy` checked, then proved on `target`.
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>>
authorize_zfs_owned_resource(const CommandRunner& runner, std::string target,
                             types::ZfsResourcePolicy policy);

// The whole policy checked, then proved on `target` with branch and lease id.
[[nodiscard]] asio::awaitable<std::expected<void, qv_base::ErrorChain>>
authorize_zfs_exact_resource(const CommandRunner& runner, std::string target,
                             types::ZfsExactResourcePolicy policy);

// Whether `target` carries the identity's owner, branch, lease id and
// lifecycle, all locally set, and some valid local expiry (renewal moves
// it, so its value does not matter). A stored mismatch of any kind is false;
// a malformed request field or a failed query is an error.
[[nodiscard]] asio::awaitable<std::expected<bool, qv_base::ErrorChain>>
zfs_resource_matches_stable_identity(const CommandRunner& runner, std::string target,
                                     types::ZfsResourceIdentity identity);

}  // namespace qv_fs_snapshots_daemon::operations
