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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_fs_snapshots_daemon::server {

// Success, or the refusal the client receives.
using CheckResult = std::expected<void, qv_base::ErrorChain>;

// The allowed Btrfs entry a request's path was judged in, held from then
// on: every place the request then holds is judged within this very
// directory (within_allowed_root), so nothing renamed or swapped at the
// entry's name or above it afterwards moves the request out of it.
struct AllowedRoot {
  std::shared_ptr<const HeldDirectory> directory;  // null: the entry could not be held
  std::string refusal;                             // for a place outside it
};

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
  // resolved path, which the daemon then holds, following no link, to act
  // on; what it holds is judged again, by descriptor, within the entry held
  // here (hold_btrfs_root), so neither a link nor a rename after the check
  // can redirect it.
  [[nodiscard]] std::expected<std::filesystem::path, qv_base::ErrorChain> validate_btrfs_path(
      std::string_view path, qv_platform::HostCalls& host = *qv_platform::posix_host_calls()) const;

  // The entry `resolved` (a path validate_btrfs_path passed, asked for as
  // `requested`) lies in, held now; nothing when no allowlist applies (the
  // daemon unrestricted with none).
  [[nodiscard]] std::optional<AllowedRoot> hold_btrfs_root(
      const std::filesystem::path& resolved, std::string_view requested,
      qv_platform::HostCalls& host = *qv_platform::posix_host_calls()) const;

  // A dataset to create: validate_zfs_dataset, no "@", and a strict child of
  // an entry (any well-formed name when the allowlist is empty and the
  // daemon unrestricted).
  [[nodiscard]] CheckResult validate_zfs_child_dataset(std::string_view dataset) const;
};

// Whether `place`, held for a request, is the allowed root or lies below it,
// judged on the directories (held_within): the root's refusal otherwise.
// Always passes when no allowlist applies.
[[nodiscard]] CheckResult within_allowed_root(
    const std::optional<AllowedRoot>& root, const HeldDirectory& place,
    qv_platform::HostCalls& host = *qv_platform::posix_host_calls());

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
