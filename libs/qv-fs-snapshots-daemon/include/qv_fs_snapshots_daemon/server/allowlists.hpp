#pragma once
// The operator's allowlists and the checks every ZFS dataset and Btrfs path
// of a request passes before the daemon acts on it.
//
//   Allowlists lists{.zfs_datasets = {"pool/ws"}};
//   lists.validate_zfs_dataset("pool/ws/a");      // passes
//   lists.validate_zfs_dataset("pool/wsx");       // "Dataset restriction: ..."
//
// The checks fail closed: with an empty allowlist every name is refused
// unless the daemon runs unrestricted. A failure is the text the client
// receives unchanged.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

// Success, or the refusal the client receives.
using CheckResult = std::expected<void, qv_base::ErrorChain>;

struct Allowlists {
  std::vector<std::string> zfs_datasets = {};  // --allowed-zfs-dataset, in order
  std::vector<std::string> btrfs_paths = {};   // --allowed-btrfs-path, in order
  // An empty allowlist admits every well-formed name instead of refusing.
  bool unrestricted = false;

  // A well-formed dataset name (not empty, relative, no empty, "." or ".."
  // component, only [A-Za-z0-9-./:@_]) that equals an entry or extends one
  // after "@", "/" or "-".
  [[nodiscard]] CheckResult validate_zfs_dataset(std::string_view dataset) const;

  // A path without ".." that resolves (canonicalize_best_effort) to an entry
  // or below one, compared component by component. Success carries the
  // resolved path, which is what the daemon then acts on, so that a link
  // swapped in after the check cannot redirect it.
  [[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> validate_btrfs_path(
      std::string_view path, qv_platform::HostCalls& host = *qv_platform::posix_host_calls()) const;

  // A dataset to create: validate_zfs_dataset, no "@", and a strict child of
  // an entry (any well-formed name when the allowlist is empty and the
  // daemon unrestricted).
  [[nodiscard]] CheckResult validate_zfs_child_dataset(std::string_view dataset) const;
};

// The path with symbolic links, "." and ".." resolved as far as it exists:
// its real path, else that of its deepest existing ancestor with the
// remaining names appended, else the path unchanged. Never fails.
[[nodiscard]] std::filesystem::path canonicalize_best_effort(
    const std::filesystem::path& path,
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

// The bytes as text when they are valid UTF-8, else "invalid UTF-8 {label}".
[[nodiscard]] std::expected<std::string, qv_base::ErrorChain> decode_zfs_wire_target(
    const types::ByteString& bytes, std::string_view label);

}  // namespace qv_fs_snapshots_daemon::server
