#pragma once
// Records by which a client asks the snapshots daemon to mount the
// copy-on-write file system through one of its two external hosts (the FUSE
// host and the interpose host). Plain values: copying one copies every field,
// and == compares every field, so the FUSE supervisor can tell whether a new
// request matches the mount it already runs.
//
// Decode and encode any of them with qv_ssz::decode<T> / qv_ssz::encode.

#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_ssz/codec.hpp"

namespace qv_fs_snapshots_daemon::types {

// A host directory that holds the written content. Fixed part 5 bytes.
struct QuorvelFsHostFsBackstore {
  static constexpr std::string_view debug_name = "QuorvelFsHostFsBackstore";
  ByteString root;
  bool prefer_native_snapshots = false;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("root", &QuorvelFsHostFsBackstore::root),
      qv_ssz::field("prefer_native_snapshots", &QuorvelFsHostFsBackstore::prefer_native_snapshots),
  };
  friend bool operator==(const QuorvelFsHostFsBackstore&,
                         const QuorvelFsHostFsBackstore&) = default;
};

// Fixed size, exactly 4 bytes.
struct QuorvelFsRamDiskBackstore {
  static constexpr std::string_view debug_name = "QuorvelFsRamDiskBackstore";
  std::uint32_t size_mb = 0;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("size_mb", &QuorvelFsRamDiskBackstore::size_mb),
  };
  friend bool operator==(const QuorvelFsRamDiskBackstore&,
                         const QuorvelFsRamDiskBackstore&) = default;
};

// Where a FUSE mount stores written file content. Two backstores are equal when
// they are the same variant with equal contents, the uninterpreted bytes of
// InMemory included (clients send them empty).
using InMemoryBackstore = qv_ssz::Alt<0, ByteString, "InMemory">;
using HostFsBackstore = qv_ssz::Alt<1, QuorvelFsHostFsBackstore, "HostFs">;
using RamDiskBackstore = qv_ssz::Alt<2, QuorvelFsRamDiskBackstore, "RamDisk">;
using QuorvelFsFuseBackstore = std::variant<InMemoryBackstore, HostFsBackstore, RamDiskBackstore>;

// How branch contents are materialised. Both variants carry bytes that are
// compared but never interpreted (clients send them empty).
using LazyMaterialization = qv_ssz::Alt<0, ByteString, "Lazy">;
using EagerMaterialization = qv_ssz::Alt<1, ByteString, "Eager">;
using QuorvelFsMaterializationMode = std::variant<LazyMaterialization, EagerMaterialization>;

// Fixed part 28 bytes.
struct QuorvelFsFuseMountRequest {
  static constexpr std::string_view debug_name = "QuorvelFsFuseMountRequest";
  ByteString mount_point;
  std::uint32_t uid = 0;  // owner of the mounted tree
  std::uint32_t gid = 0;
  bool allow_other = false;
  bool allow_root = false;
  bool auto_unmount = false;  // unmount when the host exits
  bool writeback_cache = false;
  std::uint32_t mount_timeout_ms = 0;  // time allowed for the mount to become ready
  QuorvelFsFuseBackstore backstore;
  QuorvelFsMaterializationMode materialization_mode;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("mount_point", &QuorvelFsFuseMountRequest::mount_point),
      qv_ssz::field("uid", &QuorvelFsFuseMountRequest::uid),
      qv_ssz::field("gid", &QuorvelFsFuseMountRequest::gid),
      qv_ssz::field("allow_other", &QuorvelFsFuseMountRequest::allow_other),
      qv_ssz::field("allow_root", &QuorvelFsFuseMountRequest::allow_root),
      qv_ssz::field("auto_unmount", &QuorvelFsFuseMountRequest::auto_unmount),
      qv_ssz::field("writeback_cache", &QuorvelFsFuseMountRequest::writeback_cache),
      qv_ssz::field("mount_timeout_ms", &QuorvelFsFuseMountRequest::mount_timeout_ms),
      qv_ssz::field("backstore", &QuorvelFsFuseMountRequest::backstore),
      qv_ssz::field("materialization_mode", &QuorvelFsFuseMountRequest::materialization_mode),
  };
  friend bool operator==(const QuorvelFsFuseMountRequest&,
                         const QuorvelFsFuseMountRequest&) = default;
};

// Fixed part 16 bytes.
struct QuorvelFsInterposeMountRequest {
  static constexpr std::string_view debug_name = "QuorvelFsInterposeMountRequest";
  ByteString repo_root;  // the repository the interpose session serves
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mount_timeout_ms = 0;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("repo_root", &QuorvelFsInterposeMountRequest::repo_root),
      qv_ssz::field("uid", &QuorvelFsInterposeMountRequest::uid),
      qv_ssz::field("gid", &QuorvelFsInterposeMountRequest::gid),
      qv_ssz::field("mount_timeout_ms", &QuorvelFsInterposeMountRequest::mount_timeout_ms),
  };
  friend bool operator==(const QuorvelFsInterposeMountRequest&,
                         const QuorvelFsInterposeMountRequest&) = default;
};

// What the client would like the interpose host to use; the supervisor
// decides. Fixed part 8 bytes.
struct QuorvelFsInterposeMountHints {
  static constexpr std::string_view debug_name = "QuorvelFsInterposeMountHints";
  ByteString socket_path;
  ByteString runtime_dir;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("socket_path", &QuorvelFsInterposeMountHints::socket_path),
      qv_ssz::field("runtime_dir", &QuorvelFsInterposeMountHints::runtime_dir),
  };
  friend bool operator==(const QuorvelFsInterposeMountHints&,
                         const QuorvelFsInterposeMountHints&) = default;
};

// Request records are read like session-event records: a body that ends inside a
// record's fixed part is a wrong length (found, needed) before any offset is judged.
constexpr bool ssz_fixed_part_first(const QuorvelFsHostFsBackstore*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const QuorvelFsRamDiskBackstore*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const QuorvelFsFuseMountRequest*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const QuorvelFsInterposeMountRequest*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const QuorvelFsInterposeMountHints*) {
  return true;
}

}  // namespace qv_fs_snapshots_daemon::types
