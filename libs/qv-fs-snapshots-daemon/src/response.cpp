/*
 * Builds the daemon's replies and the texts they carry, and pins the wire layout of the response
 * records at compile time. Replies hold byte strings, so the builders compose ordinary text first
 * and convert it through to_bytes at the end. Paths and ZFS names pass through utf8_lossy on the
 * way, while message text is copied byte for byte.
 */
#include "qv_fs_snapshots_daemon/response.hpp"

#include <array>

#include "qv_base/text.hpp"
#include "qv_base/utf8.hpp"
#include "qv_json/value.hpp"
#include "qv_json/write.hpp"

namespace qv_fs_snapshots_daemon::types {
namespace {

// The fixed part of a record is its first offset on the wire; a field added,
// dropped or given another kind shows here first.
static_assert(qv_ssz::Codec<QuorvelFsFuseStatusData>::fixed_part_bytes == 33);
static_assert(qv_ssz::Codec<QuorvelFsInterposeStatusData>::fixed_part_bytes == 41);
static_assert(qv_ssz::Codec<SandboxLaunchedData>::fixed_part_bytes == 13);
static_assert(qv_ssz::Codec<BtrfsQgroupUsageData>::fixed_size == 16);
static_assert(qv_ssz::Codec<ZfsSnapshotUsageData>::fixed_size == 16);
static_assert(qv_ssz::Codec<ElevatedLaunchedData>::fixed_size == 5);

ByteString to_bytes(std::string_view text) {
  return ByteString(text.begin(), text.end());
}

}  // namespace

template std::expected<Response, qv_ssz::DecodeError> from_ssz_bytes<Response>(qv_ssz::ByteView);
template qv_ssz::Bytes as_ssz_bytes<Response>(const Response&);

// The state code is the index into the table, so the order of the names is part of the meaning: 4
// gives "unmounted", while 6 and above fall back to "unknown".
std::string_view supervisor_state_name(std::uint8_t state) {
  static constexpr std::array<std::string_view, 6> kNames = {"unknown",     "starting",  "running",
                                                             "backing_off", "unmounted", "failed"};
  return state < kNames.size() ? kNames[state] : kNames[0];
}

Response success_reply(std::string_view message) {
  return response::Success{to_bytes(message)};
}

Response error_reply(std::string_view message) {
  return response::ErrorText{to_bytes(message)};
}

// An error reply has room for one text only, so the chain is flattened together with its causes.
Response error_reply(const qv_base::ErrorChain& error) {
  return error_reply(error.with_causes());
}

std::string fskit_reset_done_message(std::string_view reason) {
  return "fskitd reset complete (reason: " + std::string(reason) + ").";
}

std::string fskit_reset_skipped_message(std::uint64_t phantoms, std::uint64_t fskitd_fds) {
  return "fskitd reset not warranted (phantoms=" + std::to_string(phantoms) +
         ", fskitd_fds=" + std::to_string(fskitd_fds) + "); skipped. Use --force to override.";
}

// Steps "a" and "b" end in "a; b."; with no steps, only the prefix and the full stop remain.
std::string wedge_recovery_message(std::span<const std::string> steps) {
  std::string message = "QuorvelFS wedge recovery: ";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0)
      message += "; ";
    message += steps[i];
  }
  return message + ".";
}

// Turns one name per line into a compact JSON array. Blank lines are dropped, so "a\n\nb\n" gives
// ["a","b"] and an empty listing gives [].
ByteString zfs_snapshot_list_body(std::string_view listing) {
  qv_json::Value names = qv_json::Value::array();
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view line = qv_base::trim_ascii(listing.substr(0, end));
    if (!line.empty())
      names.push(qv_base::utf8_lossy(line));
    // A last line without a newline has to clear the whole view: npos + 1 wraps to 0, which would
    // remove nothing and loop forever.
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
  }
  return to_bytes(qv_json::to_compact(names));
}

// Bytes that are not valid UTF-8 get replaced, so the result is for showing and may not lead back
// to the same file.
ByteString status_path_bytes(const std::filesystem::path& path) {
  return to_bytes(qv_base::utf8_lossy(path.native()));
}

QuorvelFsFuseStatusData unmounted_fuse_status(const std::filesystem::path& runtime_dir) {
  QuorvelFsFuseStatusData status;
  status.state = supervisor_state::kUnmounted;
  status.log_path = status_path_bytes(runtime_dir / "quorvelfs-fuse-host.log");
  status.runtime_dir = status_path_bytes(runtime_dir);
  status.backstore = InMemoryBackstore{};
  return status;
}

QuorvelFsInterposeStatusData unmounted_interpose_status(const std::filesystem::path& runtime_dir) {
  QuorvelFsInterposeStatusData status;
  status.state = supervisor_state::kUnmounted;
  status.log_path = status_path_bytes(runtime_dir / "quorvelfs-daemon.log");
  status.runtime_dir = status_path_bytes(runtime_dir);
  return status;
}

}  // namespace qv_fs_snapshots_daemon::types
