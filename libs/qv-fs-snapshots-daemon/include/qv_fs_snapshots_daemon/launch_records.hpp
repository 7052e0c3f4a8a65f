#pragma once
// Records by which a client asks the root daemon to start a process on its
// behalf: a sandboxed launch, an elevated run, and the one-time decision token
// that must be registered before an elevated run. The launcher and the token
// table interpret the fields; these are plain values.
//
// Decode and encode any of them with qv_ssz::decode<T> / qv_ssz::encode.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/byte_string.hpp"
#include "qv_ssz/codec.hpp"

namespace qv_fs_snapshots_daemon::types {

// One environment entry of a launched child.
struct EnvEntry {
  static constexpr std::string_view debug_name = "EnvEntry";
  // Values may hold credentials; logs show the names only.
  static constexpr std::array<std::string_view, 1> debug_redacted{"value"};
  ByteString name;
  ByteString value;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("name", &EnvEntry::name),
      qv_ssz::field("value", &EnvEntry::value),
  };
  friend bool operator==(const EnvEntry&, const EnvEntry&) = default;
};

// How a launched child's standard streams are provided, as the launcher reads
// `stdio_mode`. Other values are legal on the wire.
namespace stdio_mode {
inline constexpr std::uint8_t kPassedDescriptors = 1;     // fd_count >= 3: stdin, stdout, stderr
inline constexpr std::uint8_t kDaemonPty = 2;             // relayed over session_socket
inline constexpr std::uint8_t kPassedPtySubordinate = 3;  // one descriptor for all three
}  // namespace stdio_mode

// Fixed part 60 bytes.
struct MacosLaunchRequest {
  static constexpr std::string_view debug_name = "MacosLaunchRequest";
  std::vector<ByteString> argv;  // argv[0] is the program
  std::vector<EnvEntry> env;
  ByteString workdir;
  ByteString chroot;  // entered only when apply_chroot
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::vector<ByteString> allow_read;
  std::vector<ByteString> allow_write;
  std::vector<ByteString> allow_exec;
  std::vector<ByteString> deny_read;
  std::vector<ByteString> allow_unix_sockets;
  bool allow_network = false;
  bool allow_file_map = false;
  std::uint8_t mmap_exec_policy = 0;  // interpreted by the profile builder
  std::vector<ByteString> mmap_exec_allowlist;
  bool harden_process = false;
  bool apply_seatbelt = false;
  ByteString session_socket;  // empty when none
  std::uint8_t stdio_mode = 0;
  std::uint8_t fd_count = 0;  // descriptors passed along with the request
  bool apply_chroot = false;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("argv", &MacosLaunchRequest::argv),
      qv_ssz::field("env", &MacosLaunchRequest::env),
      qv_ssz::field("workdir", &MacosLaunchRequest::workdir),
      qv_ssz::field("chroot", &MacosLaunchRequest::chroot),
      qv_ssz::field("uid", &MacosLaunchRequest::uid),
      qv_ssz::field("gid", &MacosLaunchRequest::gid),
      qv_ssz::field("allow_read", &MacosLaunchRequest::allow_read),
      qv_ssz::field("allow_write", &MacosLaunchRequest::allow_write),
      qv_ssz::field("allow_exec", &MacosLaunchRequest::allow_exec),
      qv_ssz::field("deny_read", &MacosLaunchRequest::deny_read),
      qv_ssz::field("allow_unix_sockets", &MacosLaunchRequest::allow_unix_sockets),
      qv_ssz::field("allow_network", &MacosLaunchRequest::allow_network),
      qv_ssz::field("allow_file_map", &MacosLaunchRequest::allow_file_map),
      qv_ssz::field("mmap_exec_policy", &MacosLaunchRequest::mmap_exec_policy),
      qv_ssz::field("mmap_exec_allowlist", &MacosLaunchRequest::mmap_exec_allowlist),
      qv_ssz::field("harden_process", &MacosLaunchRequest::harden_process),
      qv_ssz::field("apply_seatbelt", &MacosLaunchRequest::apply_seatbelt),
      qv_ssz::field("session_socket", &MacosLaunchRequest::session_socket),
      qv_ssz::field("stdio_mode", &MacosLaunchRequest::stdio_mode),
      qv_ssz::field("fd_count", &MacosLaunchRequest::fd_count),
      qv_ssz::field("apply_chroot", &MacosLaunchRequest::apply_chroot),
  };
  friend bool operator==(const MacosLaunchRequest&, const MacosLaunchRequest&) = default;
};

// Fixed part 34 bytes.
struct RunElevatedRequest {
  static constexpr std::string_view debug_name = "RunElevatedRequest";
  static constexpr std::array<std::string_view, 1> debug_redacted{"decision_token"};
  std::vector<ByteString> argv;  // argv[0] is the program
  std::vector<EnvEntry> env;
  ByteString workdir;
  std::uint32_t run_as_uid = 0;
  std::uint32_t run_as_gid = 0;
  ByteString decision_token;     // registered before with RegisterDecisionToken
  ByteString canonical_command;  // the command line the token was registered for
  std::uint8_t stdio_mode = 0;
  std::uint8_t fd_count = 0;
  ByteString session_socket;  // empty when none

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("argv", &RunElevatedRequest::argv),
      qv_ssz::field("env", &RunElevatedRequest::env),
      qv_ssz::field("workdir", &RunElevatedRequest::workdir),
      qv_ssz::field("run_as_uid", &RunElevatedRequest::run_as_uid),
      qv_ssz::field("run_as_gid", &RunElevatedRequest::run_as_gid),
      qv_ssz::field("decision_token", &RunElevatedRequest::decision_token),
      qv_ssz::field("canonical_command", &RunElevatedRequest::canonical_command),
      qv_ssz::field("stdio_mode", &RunElevatedRequest::stdio_mode),
      qv_ssz::field("fd_count", &RunElevatedRequest::fd_count),
      qv_ssz::field("session_socket", &RunElevatedRequest::session_socket),
  };
  friend bool operator==(const RunElevatedRequest&, const RunElevatedRequest&) = default;
};

// Fixed part 16 bytes.
struct DecisionTokenRegistration {
  static constexpr std::string_view debug_name = "DecisionTokenRegistration";
  static constexpr std::array<std::string_view, 1> debug_redacted{"decision_token"};
  ByteString decision_token;
  ByteString canonical_command;  // the command line the token authorises
  std::uint32_t run_as_uid = 0;
  std::uint32_t run_as_gid = 0;

  static constexpr auto ssz_fields = std::tuple{
      qv_ssz::field("decision_token", &DecisionTokenRegistration::decision_token),
      qv_ssz::field("canonical_command", &DecisionTokenRegistration::canonical_command),
      qv_ssz::field("run_as_uid", &DecisionTokenRegistration::run_as_uid),
      qv_ssz::field("run_as_gid", &DecisionTokenRegistration::run_as_gid),
  };
  friend bool operator==(const DecisionTokenRegistration&,
                         const DecisionTokenRegistration&) = default;
};

// The argument vector as texts, for building and comparing canonical commands.
// Fails with "invalid argv: <reason>" naming the position and length of the
// first bad UTF-8 sequence.
[[nodiscard]] std::expected<std::vector<std::string>, qv_base::ErrorChain> argv_to_strings(
    const std::vector<ByteString>& argv);

// The environment entries as (name, value) texts, in order. Fails with
// "invalid env: <reason>" for the first name or value that is not UTF-8.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, qv_base::ErrorChain>
env_to_strings(const std::vector<EnvEntry>& env);

// Request records are read like session-event records: a body that ends inside a
// record's fixed part is a wrong length (found, needed) before any offset is judged.
constexpr bool ssz_fixed_part_first(const EnvEntry*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const MacosLaunchRequest*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const RunElevatedRequest*) {
  return true;
}
constexpr bool ssz_fixed_part_first(const DecisionTokenRegistration*) {
  return true;
}

}  // namespace qv_fs_snapshots_daemon::types
