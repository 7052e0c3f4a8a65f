/*
 * Checks identity values from requests, turns them into property settings, and compares the
 * identity stored on a ZFS resource with what a caller expects. Request bytes pass the field and
 * lifecycle validators before they reach a setting or a comparison. On the read side, `zfs get`
 * output is parsed into a map keyed by property, and that map is then judged. The policy checks
 * report a mismatch as an error, while the stable identity check answers it with false. Nothing is
 * cached, so each check reads the properties anew.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_identity.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "qv_base/try.hpp"
#include "qv_base/utf8.hpp"
#include "qv_ssz/bytes.hpp"

namespace qv_fs_snapshots_daemon::operations {
namespace {

// Counted in bytes, which equals characters because the accepted set is ASCII. The error text in
// zfs_identity_field spells out 255, so the two must change together.
constexpr std::size_t kMaxIdentityFieldLength = 255;

// Labels for errors about request values; check_identity passes the property name instead when it
// validates a stored value.
constexpr std::string_view kOwnerLabel = "ZFS QV owner";
constexpr std::string_view kBranchLabel = "ZFS QV branch";
constexpr std::string_view kLeaseIdLabel = "ZFS QV lease id";

// The set leaves out '=', ',', '@', white space and control characters, so an accepted value
// cannot split a `name=value` setting or a line of tab-separated output. The ranges are compared
// directly, so the locale has no effect.
bool is_identity_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ':' || c == '-';
}

// Used for the lifecycle constants in error texts; the text is not escaped.
std::string quoted_plain(std::string_view text) {
  return std::string("\"").append(text).append("\"");
}

// A stored expiry: a signed 64-bit decimal with an optional sign, no white
// space, no overflow, at least 1.
bool is_valid_stored_expiry(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so one plus is stripped by hand: "+5" is
  // parsed as "5".
  if (text.starts_with('+'))
    text.remove_prefix(1);
  // Refuses a second plus as well as the empty rest of "" or "+".
  if (text.empty() || text.front() == '+')
    return false;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters: "12x" yields 12 but stops before the x. "-3" parses
  // without error and fails the lower bound, and a number too large for 64 bits comes back as an
  // error.
  return error == std::errc() && end == text.data() + text.size() && value >= 1;
}

// The wire carries the expiry unsigned; a value past the signed range is a
// negative signed expiry and refused with zero.
bool is_valid_written_expiry(std::uint64_t expiry) {
  // The largest accepted value is 9223372036854775807, so the decimal text of an accepted expiry
  // also passes is_valid_stored_expiry when it is read back.
  return expiry != 0 &&
         expiry <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// The message names the target and the property; callers pass a fixed reason, so neither the
// stored nor the expected value appears in it.
std::string refusal(std::string_view target, std::string_view property, std::string_view what) {
  return std::string("refusing ZFS operation on ")
      .append(target)
      .append(": ")
      .append(property)
      .append(" ")
      .append(what);
}

// The result points into the map, so it must not outlive it. A null result means the property had
// no line in the output.
const ZfsPropertyValue* find(const ZfsIdentityMap& map, std::string_view property) {
  const auto found = map.find(property);
  return found == map.end() ? nullptr : &found->second;
}

// Passes when owner and lifecycle equal the expected values, branch and lease id are well-formed,
// and the expiry is a valid number, all set locally on the target. The first failure ends the
// check. Without `exact`, any well-formed branch and lease id will do. No clock is consulted, so
// an expiry in the past passes too.
std::expected<void, qv_base::ErrorChain> check_identity(
    const ZfsIdentityMap& map, std::string_view target, std::string_view owner,
    std::string_view lifecycle, const std::optional<ExpectedBranchAndLease>& exact) {
  const std::pair<std::string_view, std::string_view> must_equal[] = {
      {kZfsOwnerProperty, owner}, {kZfsLifecycleProperty, lifecycle}};
  for (const auto& [property, expected] : must_equal) {
    const ZfsPropertyValue* stored = find(map, property);
    if (stored == nullptr)
      return std::unexpected(qv_base::ErrorChain(refusal(target, property, "does not match")));
    // The right text is not enough: a value inherited from a parent dataset does not count as this
    // target's own identity.
    if (!stored->is_local())
      return std::unexpected(qv_base::ErrorChain(refusal(target, property, "is not locally set")));
    if (stored->value != expected)
      return std::unexpected(qv_base::ErrorChain(refusal(target, property, "does not match")));
  }
  // `zfs get` prints an unset user property with "-" as both value and source. That value would
  // pass the character check, so the source has to be tested before it.
  for (const auto property : {kZfsBranchProperty, kZfsLeaseIdProperty}) {
    const ZfsPropertyValue* stored = find(map, property);
    if (stored == nullptr || !stored->is_local())
      return std::unexpected(
          qv_base::ErrorChain(refusal(target, property, "is missing or not locally set")));
    QV_TRY(zfs_identity_field(property, stored->value));
  }
  if (exact) {
    const std::pair<std::string_view, std::string_view> must_match[] = {
        {kZfsBranchProperty, exact->branch}, {kZfsLeaseIdProperty, exact->lease_id}};
    for (const auto& [property, expected] : must_match) {
      // The lookup cannot be null here, because the loop above has already returned if either
      // property is absent.
      if (find(map, property)->value != expected)
        return std::unexpected(
            qv_base::ErrorChain(refusal(target, property, "does not match exact policy")));
    }
  }
  const ZfsPropertyValue* expiry = find(map, kZfsLeaseExpiresProperty);
  if (expiry == nullptr || !expiry->is_local())
    return std::unexpected(qv_base::ErrorChain(
        refusal(target, kZfsLeaseExpiresProperty, "is missing or not locally set")));
  if (!is_valid_stored_expiry(expiry->value))
    return std::unexpected(
        qv_base::ErrorChain(refusal(target, kZfsLeaseExpiresProperty, "is invalid")));
  return {};
}

// A yes-or-no test for one property: a missing or non-local value counts as a mismatch, not as an
// error.
bool holds_local(const ZfsIdentityMap& map, std::string_view property, std::string_view expected) {
  const ZfsPropertyValue* stored = find(map, property);
  return stored != nullptr && stored->is_local() && stored->value == expected;
}

}  // namespace

// Returns an owned copy, so the result may outlive the request bytes. Testing UTF-8 first gives a
// bad encoding its own message; the character set would refuse those bytes as well.
std::expected<std::string, qv_base::ErrorChain> zfs_identity_field(std::string_view label,
                                                                   std::string_view bytes) {
  if (!qv_base::is_valid_utf8(bytes))
    return std::unexpected(
        qv_base::ErrorChain(std::string("invalid ").append(label).append(": value is not UTF-8")));
  // The empty case needs its own test, because all_of is true for an empty range. Length is tested
  // before the scan, so at most 255 bytes are scanned.
  if (bytes.empty() || bytes.size() > kMaxIdentityFieldLength ||
      !std::ranges::all_of(bytes, is_identity_character))
    return std::unexpected(
        qv_base::ErrorChain(std::string("invalid ")
                                .append(label)
                                .append(": expected 1-255 characters from [A-Za-z0-9_.:-]")));
  return std::string(bytes);
}

std::expected<std::string, qv_base::ErrorChain> zfs_identity_field(std::string_view label,
                                                                   const types::ByteString& bytes) {
  return zfs_identity_field(label, qv_ssz::as_text(bytes));
}

// The match is exact, so a different case or a trailing space is refused. Both accepted names
// appear in the error.
std::expected<std::string, qv_base::ErrorChain> zfs_lifecycle(const types::ByteString& bytes) {
  const std::string_view text = qv_ssz::as_text(bytes);
  if (!qv_base::is_valid_utf8(text))
    return std::unexpected(
        qv_base::ErrorChain(std::string("invalid ZFS QV lifecycle: value is not UTF-8")));
  if (text != types::kEphemeralWorkspaceLifecycle && text != types::kRetainedSnapshotLifecycle)
    return std::unexpected(
        qv_base::ErrorChain(std::string("invalid ZFS QV lifecycle: expected ")
                                .append(quoted_plain(types::kEphemeralWorkspaceLifecycle))
                                .append(" or ")
                                .append(quoted_plain(types::kRetainedSnapshotLifecycle))));
  return std::string(text);
}

// Builds one `property=value` setting per identity property. The first invalid value ends the call
// with its error, so a caller gets either the full list or none.
std::expected<std::vector<std::string>, qv_base::ErrorChain> zfs_identity_properties(
    const types::ZfsResourceIdentity& identity) {
  const std::string owner = QV_TRY(zfs_identity_field(kOwnerLabel, identity.owner));
  const std::string branch = QV_TRY(zfs_identity_field(kBranchLabel, identity.branch));
  const std::string lease_id = QV_TRY(zfs_identity_field(kLeaseIdLabel, identity.lease_id));
  // Tested between lease id and lifecycle, which settles what is reported when several values are
  // bad.
  if (!is_valid_written_expiry(identity.lease_expires_epoch))
    return std::unexpected(qv_base::ErrorChain(
        std::string("invalid ZFS QV lease expiry: expected a non-zero signed epoch second")));
  const std::string lifecycle = QV_TRY(zfs_lifecycle(identity.lifecycle));
  // The order must follow kZfsIdentityProperties, because the loop pairs names and values by
  // index. A name added to that list needs a value here too, or the loop would read past the end
  // of this array.
  const std::string values[] = {owner, branch, lease_id,
                                std::to_string(identity.lease_expires_epoch), lifecycle};
  std::vector<std::string> settings;
  for (std::size_t index = 0; index < kZfsIdentityProperties.size(); ++index)
    settings.push_back(
        std::string(kZfsIdentityProperties[index]).append("=").append(values[index]));
  return settings;
}

// The stricter form for filesystems, which refuses the retained-snapshot lifecycle. Lifecycle is
// tested before the other values here, so a wrong one is reported ahead of, say, a bad owner.
std::expected<std::vector<std::string>, qv_base::ErrorChain> zfs_dataset_identity_properties(
    const types::ZfsResourceIdentity& identity) {
  const std::string lifecycle = QV_TRY(zfs_lifecycle(identity.lifecycle));
  if (lifecycle != types::kEphemeralWorkspaceLifecycle)
    return std::unexpected(
        qv_base::ErrorChain(std::string("invalid ZFS filesystem lifecycle: expected ")
                                .append(quoted_plain(types::kEphemeralWorkspaceLifecycle))
                                .append("; ")
                                .append(quoted_plain(types::kRetainedSnapshotLifecycle))
                                .append(" is valid only for snapshots")));
  return zfs_identity_properties(identity);
}

// Copies each of the four values after validation, so the result does not refer to the policy's
// bytes.
std::expected<ValidatedZfsExactPolicy, qv_base::ErrorChain> validate_zfs_exact_policy(
    const types::ZfsExactResourcePolicy& policy) {
  ValidatedZfsExactPolicy validated;
  validated.owner = QV_TRY(zfs_identity_field(kOwnerLabel, policy.owner));
  validated.branch = QV_TRY(zfs_identity_field(kBranchLabel, policy.branch));
  validated.lease_id = QV_TRY(zfs_identity_field(kLeaseIdLabel, policy.lease_id));
  validated.lifecycle = QV_TRY(zfs_lifecycle(policy.lifecycle));
  return validated;
}

// Splits each line into property, value and source: "a\tb\tc" gives entry a with value b and
// source c. A line with fewer tabs leaves its later fields empty, and empty output gives an empty
// map. Whether the needed properties are present is left to the checks that use the map.
std::expected<ZfsIdentityMap, qv_base::ErrorChain> parse_zfs_identity(std::string_view target,
                                                                      std::string_view output) {
  const auto malformed = [&] {
    return std::unexpected(
        qv_base::ErrorChain(std::string("malformed QV identity for ZFS target ").append(target)));
  };
  ZfsIdentityMap map;
  while (!output.empty()) {
    // For a last line without a newline, find gives npos; substr then takes the rest and the whole
    // output is consumed, which ends the loop.
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    std::string_view fields[3];
    for (std::size_t index = 0; index < 3; ++index) {
      // The third field takes the rest of the line without looking for a tab, so a fourth column
      // stays inside it and is refused below.
      const std::size_t tab = index < 2 ? line.find('\t') : std::string_view::npos;
      fields[index] = line.substr(0, tab);
      line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    if (fields[2].find('\t') != std::string_view::npos)
      return malformed();
    // try_emplace keeps an existing entry and reports it, so a property listed twice makes the
    // output malformed instead of one value winning unnoticed.
    const auto [at, inserted] = map.try_emplace(
        std::string(fields[0]), ZfsPropertyValue{std::string(fields[1]), std::string(fields[2])});
    if (!inserted)
      return malformed();
  }
  return map;
}

// `-H` drops the header and separates columns with tabs, and `-p` prints exact numbers. The column
// order must match the field order in parse_zfs_identity, and the listed names must agree with the
// property names the checks look up.
asio::awaitable<std::expected<ZfsIdentityMap, qv_base::ErrorChain>> read_zfs_identity(
    const CommandRunner& runner, std::string target) {
  // The target is copied into the list, since the messages below still need it.
  std::vector<std::string> args{"get",
                                "-H",
                                "-p",
                                "-o",
                                "property,value,source",
                                "qv:owner,qv:branch,qv:lease-id,qv:lease-expires,qv:lifecycle",
                                target};
  auto queried = co_await runner.run_privileged_command("zfs", std::move(args));
  if (!queried)
    co_return std::unexpected(
        qv_base::ErrorChain(std::string("failed to read QV identity for ZFS target ")
                                .append(target)
                                .append(": ")
                                .append(queried.error().with_causes())));
  if (!qv_base::is_valid_utf8(queried->standard_output))
    co_return std::unexpected(qv_base::ErrorChain(
        std::string("invalid non-UTF-8 QV identity for ZFS target ").append(target)));
  co_return parse_zfs_identity(target, queried->standard_output);
}

// The shared last step of the two policy checks below, which validate owner and lifecycle before
// calling it. Strings come by value so that they live in the coroutine across its suspension; the
// runner is a reference and must outlive it.
asio::awaitable<std::expected<void, qv_base::ErrorChain>> authorize_zfs_resource_identity(
    const CommandRunner& runner, std::string target, std::string owner, std::string lifecycle,
    std::optional<ExpectedBranchAndLease> exact) {
  // A ZFS snapshot name contains '@' and a filesystem name does not, so a retained lifecycle on
  // `pool/a` is refused before a command runs.
  if (lifecycle == types::kRetainedSnapshotLifecycle && target.find('@') == std::string::npos)
    co_return std::unexpected(qv_base::ErrorChain(
        std::string("retained-snapshot lifecycle is valid only for ZFS snapshots")));
  const auto map = co_await read_zfs_identity(runner, target);
  if (!map)
    co_return std::unexpected(map.error());
  co_return check_identity(*map, target, owner, lifecycle, exact);
}

// Leaves the expected pair empty, so a resource with the right owner and lifecycle passes whatever
// its well-formed branch and lease id are.
asio::awaitable<std::expected<void, qv_base::ErrorChain>> authorize_zfs_owned_resource(
    const CommandRunner& runner, std::string target, types::ZfsResourcePolicy policy) {
  std::string owner = QV_CO_TRY(zfs_identity_field(kOwnerLabel, policy.owner));
  std::string lifecycle = QV_CO_TRY(zfs_lifecycle(policy.lifecycle));
  // Arguments are named locals: g++ 12 mishandles temporaries built inside a
  // co_await expression.
  std::optional<ExpectedBranchAndLease> any_branch_and_lease;
  co_return co_await authorize_zfs_resource_identity(runner, std::move(target), std::move(owner),
                                                     std::move(lifecycle),
                                                     std::move(any_branch_and_lease));
}

// Also ties the branch and lease id to the policy's values, so another lease of the same owner is
// refused.
asio::awaitable<std::expected<void, qv_base::ErrorChain>> authorize_zfs_exact_resource(
    const CommandRunner& runner, std::string target, types::ZfsExactResourcePolicy policy) {
  ValidatedZfsExactPolicy validated = QV_CO_TRY(validate_zfs_exact_policy(policy));
  std::optional<ExpectedBranchAndLease> exact(
      ExpectedBranchAndLease{std::move(validated.branch), std::move(validated.lease_id)});
  co_return co_await authorize_zfs_resource_identity(
      runner, std::move(target), std::move(validated.owner), std::move(validated.lifecycle),
      std::move(exact));
}

// True when owner, branch, lease id and lifecycle match and a valid local expiry is stored. The
// stored expiry may differ from the one in `identity`, which lets a renewal pass with its new
// value. An error stands for bad input or a failed read, false for a mismatch.
asio::awaitable<std::expected<bool, qv_base::ErrorChain>> zfs_resource_matches_stable_identity(
    const CommandRunner& runner, std::string target, types::ZfsResourceIdentity identity) {
  const std::string owner = QV_CO_TRY(zfs_identity_field(kOwnerLabel, identity.owner));
  const std::string branch = QV_CO_TRY(zfs_identity_field(kBranchLabel, identity.branch));
  const std::string lease_id = QV_CO_TRY(zfs_identity_field(kLeaseIdLabel, identity.lease_id));
  const std::string lifecycle = QV_CO_TRY(zfs_lifecycle(identity.lifecycle));
  const auto map = co_await read_zfs_identity(runner, target);
  if (!map)
    co_return std::unexpected(map.error());
  // May be null; the && chain below tests that before using it.
  const ZfsPropertyValue* expiry = find(*map, kZfsLeaseExpiresProperty);
  co_return holds_local(*map, kZfsOwnerProperty, owner) &&
      holds_local(*map, kZfsBranchProperty, branch) &&
      holds_local(*map, kZfsLeaseIdProperty, lease_id) &&
      holds_local(*map, kZfsLifecycleProperty, lifecycle) && expiry != nullptr &&
      expiry->is_local() && is_valid_stored_expiry(expiry->value);
}

}  // namespace qv_fs_snapshots_daemon::operations
