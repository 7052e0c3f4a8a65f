#pragma once
// Records of owned ZFS resources. The daemon creates snapshots, clones and
// datasets only with an identity (stored as the dataset user properties
// qv:owner, qv:branch, qv:lease-id, qv:lease-expires and qv:lifecycle), and
// destroys, unmounts or renews one only when a request presents a matching
// policy. The providers check the values; these records only carry them.
//
// Decode and encode any of them with qv_ssz::decode<T> / qv_ssz::encode.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_ssz/codec.hpp"

namespace qv_fs_snapshots_daemon::types {

// The two lifecycles a resource may carry.
inline constexpr std::string_view kEphemeralWorkspaceLifecycle = "ephemeral-workspace";
inline constexpr std::string_view kRetainedSnapshotLifecycle = "retained-snapshot";

// Fixed part 24 bytes.
struct ZfsResourceIdentity {
  static constexpr std::string_view debug_name = "ZfsResourceIdentity";
  ByteString owner;     // qv:owner
  ByteString branch;    // qv:branch
  ByteString lease_id;  // qv:lease-id
  // qv:lease-expires, seconds since the Unix epoch; valid values are non-zero
  // and fit a signed 64-bit number (the providers check).
  std::uint64_t lease_expires_epoch = 0;
  ByteString lifecycle;  // qv:lifecycle

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("owner", &ZfsResourceIdentity::owner),
      qv_ssz::field("branch", &ZfsResourceIdentity::branch),
      qv_ssz::field("lease_id", &ZfsResourceIdentity::lease_id),
      qv_ssz::field("lease_expires_epoch", &ZfsResourceIdentity::lease_expires_epoch),
      qv_ssz::field("lifecycle", &ZfsResourceIdentity::lifecycle),
  };
  friend bool operator==(const ZfsResourceIdentity&, const ZfsResourceIdentity&) = default;
};

// What a request to delete or unmount an owned resource must match. Fixed
// part 8 bytes.
struct ZfsResourcePolicy {
  static constexpr std::string_view debug_name = "ZfsResourcePolicy";
  ByteString owner;
  ByteString lifecycle;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("owner", &ZfsResourcePolicy::owner),
      qv_ssz::field("lifecycle", &ZfsResourcePolicy::lifecycle),
  };
  friend bool operator==(const ZfsResourcePolicy&, const ZfsResourcePolicy&) = default;
};

// The complete identity less the expiry, for exact requests. Fixed part 16
// bytes.
struct ZfsExactResourcePolicy {
  static constexpr std::string_view debug_name = "ZfsExactResourcePolicy";
  ByteString owner;
  ByteString branch;
  ByteString lease_id;
  ByteString lifecycle;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("owner", &ZfsExactResourcePolicy::owner),
      qv_ssz::field("branch", &ZfsExactResourcePolicy::branch),
      qv_ssz::field("lease_id", &ZfsExactResourcePolicy::lease_id),
      qv_ssz::field("lifecycle", &ZfsExactResourcePolicy::lifecycle),
  };
  friend bool operator==(const ZfsExactResourcePolicy&, const ZfsExactResourcePolicy&) = default;
};

// Moves the lease of one or two exact ZFS names to identity.lease_expires_epoch.
// The record decodes with any number of targets; the daemon accepts one or two.
// Fixed part 8 bytes.
struct ZfsLeaseRenewalRequest {
  static constexpr std::string_view debug_name = "ZfsLeaseRenewalRequest";
  std::vector<ByteString> targets;
  ZfsResourceIdentity identity;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("targets", &ZfsLeaseRenewalRequest::targets),
      qv_ssz::field("identity", &ZfsLeaseRenewalRequest::identity),
  };
  friend bool operator==(const ZfsLeaseRenewalRequest&, const ZfsLeaseRenewalRequest&) = default;
};

// True for a snapshot name: one that holds an "@".
[[nodiscard]] bool is_zfs_snapshot_name(const ByteString& name);

// The renewal targets told apart, each the first of its kind in list order.
struct RenewalTargets {
  std::optional<ByteString> dataset;   // first target without "@": the clone or dataset
  std::optional<ByteString> snapshot;  // first target with "@": the clone's origin
};
[[nodiscard]] RenewalTargets classify_renewal_targets(const std::vector<ByteString>& targets);

// Request records are read like session-event records: a body that ends inside a
// record's fixed part is a wrong length (found, needed) before any offset is judged.
constexpr bool ssz_fixed_part_first(const ZfsResourceIdentity*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const ZfsResourcePolicy*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const ZfsExactResourcePolicy*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const ZfsLeaseRenewalRequest*) {
  return true;
}

}  // namespace qv_fs_snapshots_daemon::types
