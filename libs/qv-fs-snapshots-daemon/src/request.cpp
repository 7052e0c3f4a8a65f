/*
 * Pins the wire layout of the request records at compile time, instantiates the SSZ decoder and
 * encoder for the whole `Request` variant, and picks out one group of ZFS requests by type.
 */
#include "qv_fs_snapshots_daemon/request.hpp"

namespace qv_fs_snapshots_daemon::types {
namespace {

// The fixed part of a record is its first offset on the wire; a field added,
// dropped or given another kind shows here first.
template <class T>
constexpr std::size_t fixed_part = qv_ssz::Codec<T>::fixed_part_bytes;

static_assert(fixed_part<QuorvelFsFuseMountRequest> == 28);
static_assert(fixed_part<QuorvelFsHostFsBackstore> == 5);
// Fixed-size records carry no offsets, so the entire encoded size is pinned here instead of the
// first offset.
static_assert(qv_ssz::Codec<QuorvelFsRamDiskBackstore>::fixed_size == 4);
static_assert(fixed_part<QuorvelFsInterposeMountRequest> == 16);
static_assert(fixed_part<QuorvelFsInterposeMountHints> == 8);
static_assert(fixed_part<MacosLaunchRequest> == 60);
static_assert(fixed_part<RunElevatedRequest> == 34);
static_assert(fixed_part<DecisionTokenRegistration> == 16);
static_assert(fixed_part<ZfsResourceIdentity> == 24);
static_assert(fixed_part<ZfsResourcePolicy> == 8);
static_assert(fixed_part<ZfsExactResourcePolicy> == 16);
static_assert(fixed_part<ZfsLeaseRenewalRequest> == 8);
static_assert(qv_ssz::Codec<ResetFskitRequest>::fixed_size == 1);
// Both conditions matter: the record must be fixed-size and must also take no bytes at all.
static_assert(qv_ssz::Codec<RecoverQuorvelFsWedgeRequest>::is_fixed_size &&
              qv_ssz::Codec<RecoverQuorvelFsWedgeRequest>::fixed_size == 0);

}  // namespace

template std::expected<Request, qv_ssz::DecodeError> from_ssz_bytes<Request>(qv_ssz::ByteView);
template qv_ssz::Bytes as_ssz_bytes<Request>(const Request&);

// Looks only at which alternative the variant holds, not at its contents. An alternative added to
// `Request` yields false until it is listed here.
bool is_legacy_zfs_mutation(const Request& request) {
  return std::holds_alternative<request::CloneZfs>(request) ||
         std::holds_alternative<request::SnapshotZfs>(request) ||
         std::holds_alternative<request::DeleteZfs>(request) ||
         std::holds_alternative<request::SetMountpointZfs>(request) ||
         std::holds_alternative<request::UnmountZfs>(request);
}

}  // namespace qv_fs_snapshots_daemon::types
