#pragma once
// One-time decision tokens: each authorises exactly one elevated run of one
// canonical command as one uid and gid. Registered by a client, consumed by
// the first run that presents it, kept only in the daemon's memory.
//
//   DecisionTokenTable tokens;
//   tokens.register_token(token, {.canonical_command = "ls -la /tmp", .run_as_uid = 501,
//                                 .run_as_gid = 20}, /*registrant_uid=*/501);
//   auto allowed = tokens.validate_and_consume(token, "ls -la /tmp", 501, 20);
//   // A second use fails: "RunElevated refused: unknown or already-consumed decision_token"
//
// Tokens are compared byte for byte: no decoding, trimming or case folding.
// A lookup that finds a token removes it in the same critical section, so
// two runs presenting one token find it at most once, and a run refused for
// its command or identity has still used the token up.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qv_base/error_chain.hpp"
#include "qv_fs_snapshots_daemon/server/peer_credentials.hpp"
#include "qv_fs_snapshots_daemon/server/requester_identity.hpp"

namespace qv_fs_snapshots_daemon::server {

struct DecisionTokenEntry {
  std::string canonical_command;  // as registered, not recomputed
  std::uint32_t run_as_uid = 0;
  std::uint32_t run_as_gid = 0;
};

// A registration that is never used would stay for the daemon's lifetime;
// this many outstanding tokens are enough for any real client.
inline constexpr std::size_t kMaxOutstandingDecisionTokens = 4096;
// What one peer user may have outstanding, so that one client filling the
// table cannot refuse every other user's registrations until a restart.
inline constexpr std::size_t kMaxOutstandingDecisionTokensPerPeer = 256;
// The bytes of one token and its command together: far more than any
// command line a person approves, far less than a request may carry.
inline constexpr std::size_t kMaxDecisionTokenBytes = 64 * 1024;
// The bytes one peer user's outstanding tokens may hold in all, so that
// tokens nobody uses cannot pin the daemon's memory.
inline constexpr std::size_t kMaxDecisionTokenBytesPerPeer = 1024 * 1024;

struct DecisionTokenLimits {
  std::size_t outstanding = kMaxOutstandingDecisionTokens;
  std::size_t outstanding_per_peer = kMaxOutstandingDecisionTokensPerPeer;
  std::size_t token_bytes = kMaxDecisionTokenBytes;
  std::size_t bytes_per_peer = kMaxDecisionTokenBytesPerPeer;
};

class DecisionTokenTable {
 public:
  explicit DecisionTokenTable(DecisionTokenLimits limits = {}) : limits_(limits) {}

  // Stores `entry` under `token` for the peer user `registrant_uid`; a token
  // already present gets the new entry and registrant (the last
  // registration wins). A token's size is its bytes and its command's.
  // Refused when that size exceeds `token_bytes` ("RegisterDecisionToken
  // refused: decision token and command of {} bytes exceed {} bytes"), when
  // the registrant already has `outstanding_per_peer` tokens
  // ("RegisterDecisionToken refused: peer uid {} has too many outstanding
  // decision tokens") or would hold more than `bytes_per_peer` in all
  // ("RegisterDecisionToken refused: peer uid {} has too many bytes of
  // outstanding decision tokens (at most {})"), or when a new token would
  // exceed `outstanding` in all ("RegisterDecisionToken refused: too many
  // outstanding decision tokens").
  [[nodiscard]] std::expected<void, qv_base::ErrorChain> register_token(
      std::string token, DecisionTokenEntry entry, std::uint32_t registrant_uid);

  // Looks `token` up and removes it; then the command and the identity must
  // match. Fails with "RunElevated refused: empty decision_token" (before
  // the lookup), "... unknown or already-consumed decision_token", "...
  // decision_token does not authorize this command" or "... does not
  // authorize this identity".
  [[nodiscard]] std::expected<void, qv_base::ErrorChain> validate_and_consume(
      std::string_view token, std::string_view canonical_command, std::uint32_t uid,
      std::uint32_t gid);

  [[nodiscard]] std::size_t size() const;

 private:
  struct Registered {
    DecisionTokenEntry entry;
    std::uint32_t registrant_uid = 0;
    std::size_t bytes = 0;  // the token's and its command's
  };
  // What one registrant holds.
  struct Holding {
    std::size_t tokens = 0;
    std::size_t bytes = 0;
  };

  // Under the lock: `registered` no longer counts for its registrant; a
  // user without tokens is dropped from the counts.
  void forget(const Registered& registered);

  DecisionTokenLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Registered> entries_;
  std::unordered_map<std::uint32_t, Holding> per_registrant_;
};

// Whether the connection's peer may register a token for `requested`: a peer
// only for its own uid and for its own gid or one of its user's groups, root
// for anyone; without peer credentials the daemon's own identity `daemon`
// stands in, and only its uid may be asked for.
// Refusals: "RegisterDecisionToken refused: peer uid {} cannot register a
// token for uid {}" (or "for gid {}"), "RegisterDecisionToken refused: peer
// credentials unavailable and requested uid {} does not match daemon euid
// {}".
[[nodiscard]] std::expected<void, qv_base::ErrorChain> authorize_token_registration(
    RequestedIdentity requested, std::optional<PeerCredentials> peer, PeerCredentials daemon,
    const GroupLookup& groups_of = {});

}  // namespace qv_fs_snapshots_daemon::server
