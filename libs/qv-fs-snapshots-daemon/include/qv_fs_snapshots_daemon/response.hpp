#pragma once
// The snapshots daemon's reply union: one selector byte (0 to 10), then the
// variant's payload. Every decoded request gets exactly one reply; operational
// failures travel as ErrorText, never as a broken reply.
//
// Each alternative is qv_ssz::Alt<selector, Payload>; its payload is `.value`.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_fs_snapshots_daemon/ssz_bytes.hpp"

namespace qv_fs_snapshots_daemon::types {

// The `state` byte of both status records. Any other value reads as unknown.
namespace supervisor_state {
inline constexpr std::uint8_t kStarting = 1;
inline constexpr std::uint8_t kRunning = 2;
inline constexpr std::uint8_t kBackingOff = 3;
inline constexpr std::uint8_t kUnmounted = 4;
inline constexpr std::uint8_t kFailed = 5;
}  // namespace supervisor_state

// "starting", "running", "backing_off", "unmounted", "failed" or "unknown".
[[nodiscard]] std::string_view supervisor_state_name(std::uint8_t state);

// The state of the supervised FUSE host. Fixed part 33 bytes.
struct QuorvelFsFuseStatusData {
  std::uint8_t state = supervisor_state::kUnmounted;
  ByteString mount_point;
  std::uint64_t pid = 0;
  std::uint32_t restart_count = 0;
  ByteString log_path;
  ByteString runtime_dir;
  ByteString last_error;  // empty when none
  QuorvelFsFuseBackstore backstore;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("state", &QuorvelFsFuseStatusData::state),
      qv_ssz::field("mount_point", &QuorvelFsFuseStatusData::mount_point),
      qv_ssz::field("pid", &QuorvelFsFuseStatusData::pid),
      qv_ssz::field("restart_count", &QuorvelFsFuseStatusData::restart_count),
      qv_ssz::field("log_path", &QuorvelFsFuseStatusData::log_path),
      qv_ssz::field("runtime_dir", &QuorvelFsFuseStatusData::runtime_dir),
      qv_ssz::field("last_error", &QuorvelFsFuseStatusData::last_error),
      qv_ssz::field("backstore", &QuorvelFsFuseStatusData::backstore),
  };
  friend bool operator==(const QuorvelFsFuseStatusData&, const QuorvelFsFuseStatusData&) = default;
};

// The state of the supervised interpose host. Fixed part 41 bytes.
struct QuorvelFsInterposeStatusData {
  std::uint8_t state = supervisor_state::kUnmounted;
  ByteString socket_path;
  std::uint64_t pid = 0;
  std::uint32_t restart_count = 0;
  ByteString log_path;
  ByteString runtime_dir;
  ByteString last_error;  // empty when none
  ByteString repo_root;
  ByteString backstore_dir;
  ByteString text_a;  // always empty in this daemon's replies

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("state", &QuorvelFsInterposeStatusData::state),
      qv_ssz::field("socket_path", &QuorvelFsInterposeStatusData::socket_path),
      qv_ssz::field("pid", &QuorvelFsInterposeStatusData::pid),
      qv_ssz::field("restart_count", &QuorvelFsInterposeStatusData::restart_count),
      qv_ssz::field("log_path", &QuorvelFsInterposeStatusData::log_path),
      qv_ssz::field("runtime_dir", &QuorvelFsInterposeStatusData::runtime_dir),
      qv_ssz::field("last_error", &QuorvelFsInterposeStatusData::last_error),
      qv_ssz::field("repo_root", &QuorvelFsInterposeStatusData::repo_root),
      qv_ssz::field("backstore_dir", &QuorvelFsInterposeStatusData::backstore_dir),
      qv_ssz::field("text_a", &QuorvelFsInterposeStatusData::text_a),
  };
  friend bool operator==(const QuorvelFsInterposeStatusData&,
                         const QuorvelFsInterposeStatusData&) = default;
};

// Reply to a sandboxed launch. Fixed part 13 bytes. `code`, `text_a` and
// `text_b` stay on the wire at 0 and empty.
struct SandboxLaunchedData {
  std::uint32_t code = 0;
  ByteString text_a;
  ByteString text_b;
  std::uint8_t stdio_mode = 0;  // echoes the request's

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("code", &SandboxLaunchedData::code),
      qv_ssz::field("text_a", &SandboxLaunchedData::text_a),
      qv_ssz::field("text_b", &SandboxLaunchedData::text_b),
      qv_ssz::field("stdio_mode", &SandboxLaunchedData::stdio_mode),
  };
  friend bool operator==(const SandboxLaunchedData&, const SandboxLaunchedData&) = default;
};

// Fixed size, exactly 16 bytes.
struct BtrfsQgroupUsageData {
  std::uint64_t exclusive = 0;   // third column of the subvolume's qgroup line
  std::uint64_t referenced = 0;  // second column

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("exclusive", &BtrfsQgroupUsageData::exclusive),
      qv_ssz::field("referenced", &BtrfsQgroupUsageData::referenced),
  };
  friend bool operator==(const BtrfsQgroupUsageData&, const BtrfsQgroupUsageData&) = default;
};

// Fixed size, exactly 16 bytes.
struct ZfsSnapshotUsageData {
  std::uint64_t used = 0;
  std::uint64_t referenced = 0;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("used", &ZfsSnapshotUsageData::used),
      qv_ssz::field("referenced", &ZfsSnapshotUsageData::referenced),
  };
  friend bool operator==(const ZfsSnapshotUsageData&, const ZfsSnapshotUsageData&) = default;
};

// Reply to an elevated run. Fixed size, exactly 5 bytes; `code` stays 0.
struct ElevatedLaunchedData {
  std::uint32_t code = 0;
  std::uint8_t stdio_mode = 0;  // echoes the request's

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("code", &ElevatedLaunchedData::code),
      qv_ssz::field("stdio_mode", &ElevatedLaunchedData::stdio_mode),
  };
  friend bool operator==(const ElevatedLaunchedData&, const ElevatedLaunchedData&) = default;
};

namespace response {
using qv_ssz::Alt;

using Success = Alt<0, ByteString>;          // empty, or a message text
using ZfsMountpoint = Alt<1, ByteString>;    // mountpoint of the owned clone or dataset
using BtrfsSubvolume = Alt<2, ByteString>;   // destination of the new subvolume snapshot
using ZfsSnapshotList = Alt<3, ByteString>;  // compact JSON array of names
using ErrorText = Alt<4, ByteString>;        // human-readable message
using FuseStatus = Alt<5, QuorvelFsFuseStatusData>;
using InterposeStatus = Alt<6, QuorvelFsInterposeStatusData>;
using SandboxLaunched = Alt<7, SandboxLaunchedData>;
using BtrfsQgroupUsage = Alt<8, BtrfsQgroupUsageData>;
using ZfsSnapshotUsage = Alt<9, ZfsSnapshotUsageData>;
using ElevatedLaunched = Alt<10, ElevatedLaunchedData>;
}  // namespace response

// Alternative index = wire selector.
using Response =
    std::variant<response::Success, response::ZfsMountpoint, response::BtrfsSubvolume,
                 response::ZfsSnapshotList, response::ErrorText, response::FuseStatus,
                 response::InterposeStatus, response::SandboxLaunched, response::BtrfsQgroupUsage,
                 response::ZfsSnapshotUsage, response::ElevatedLaunched>;

// Encoded once, in the module, rather than in every caller.
extern template std::expected<Response, qv_ssz::DecodeError> from_ssz_bytes<Response>(
    qv_ssz::ByteView);
extern template qv_ssz::Bytes as_ssz_bytes<Response>(const Response&);

// Shorthands for the two byte-string replies every handler needs.
[[nodiscard]] Response success_reply(std::string_view message = {});
[[nodiscard]] Response error_reply(std::string_view message);
// A failure as the peer reads it: the whole chain, outermost first.
[[nodiscard]] Response error_reply(const qv_base::ErrorChain& error);

// Success messages, byte for byte as clients show them.
// "fskitd reset complete (reason: {reason})."
[[nodiscard]] std::string fskit_reset_done_message(std::string_view reason);
// "fskitd reset not warranted (phantoms={}, fskitd_fds={}); skipped. Use --force to override."
[[nodiscard]] std::string fskit_reset_skipped_message(std::uint64_t phantoms,
                                                      std::uint64_t fskitd_fds);
// "QuorvelFS wedge recovery: {steps joined with "; "}."
[[nodiscard]] std::string wedge_recovery_message(std::span<const std::string> steps);

// The ZfsSnapshotList body for the output of a snapshot listing: a compact
// JSON array with one string per non-empty line, each trimmed of surrounding
// white space, in listing order. Invalid UTF-8 is replaced by U+FFFD.
[[nodiscard]] ByteString zfs_snapshot_list_body(std::string_view listing);

// A path of a supervisor's as the status records carry it: its bytes read as
// UTF-8, invalid sequences replaced by U+FFFD.
[[nodiscard]] ByteString status_path_bytes(const std::filesystem::path& path);

// The FuseStatus payload when no FUSE mount is managed: unmounted, no pid, an
// empty InMemory backstore, `runtime_dir` and its "quorvelfs-fuse-host.log".
[[nodiscard]] QuorvelFsFuseStatusData unmounted_fuse_status(
    const std::filesystem::path& runtime_dir);

// The InterposeStatus payload when no interpose session runs: unmounted, no
// pid, `runtime_dir` and its "quorvelfs-daemon.log", every other text empty.
[[nodiscard]] QuorvelFsInterposeStatusData unmounted_interpose_status(
    const std::filesystem::path& runtime_dir);

}  // namespace qv_fs_snapshots_daemon::types
