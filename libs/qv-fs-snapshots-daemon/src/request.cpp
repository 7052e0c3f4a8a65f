#include "qv_fs_snapshots_daemon/request.hpp"

namespace qv_fs_snapshots_daemon::types {

template std::expected<Request, qv_ssz::DecodeError> from_ssz_bytes<Request>(qv_ssz::ByteView);
template qv_ssz::Bytes as_ssz_bytes<Request>(const Request&);

bool is_legacy_zfs_mutation(const Request& request) {
  return std::holds_alternative<request::CloneZfs>(request) ||
         std::holds_alternative<request::SnapshotZfs>(request) ||
         std::holds_alternative<request::DeleteZfs>(request) ||
         std::holds_alternative<request::SetMountpointZfs>(request) ||
         std::holds_alternative<request::UnmountZfs>(request);
}

}  // namespace qv_fs_snapshots_daemon::types
