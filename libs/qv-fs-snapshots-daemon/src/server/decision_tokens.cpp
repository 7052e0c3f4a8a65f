/*
 * Keeps a table of single-use tokens, each tying one canonical command to the uid and gid it may
 * run as. A registration passes authorize_token_registration first, then register_token stores it
 * within size and count limits; validate_and_consume later takes it out and compares it with the
 * run. The entry map and the per-uid totals share one mutex and must change together.
 */
#include "qv_fs_snapshots_daemon/server/decision_tokens.hpp"

namespace qv_fs_snapshots_daemon::server {

namespace {

std::unexpected<qv_base::ErrorChain> refused(const std::string& reason) {
  return std::unexpected(qv_base::ErrorChain("RegisterDecisionToken refused: " + reason));
}

}  // namespace

std::expected<void, qv_base::ErrorChain> DecisionTokenTable::register_token(
    std::string token, DecisionTokenEntry entry, std::uint32_t registrant_uid) {
  // Measured before token and entry are moved from; the same figure is stored, so forget later
  // subtracts exactly what was added.
  const std::size_t bytes = token.size() + entry.canonical_command.size();
  if (bytes > limits_.token_bytes) {
    return refused("decision token and command of " + std::to_string(bytes) + " bytes exceed " +
                   std::to_string(limits_.token_bytes) + " bytes");
  }
  const std::scoped_lock lock(mutex_);
  const auto found = entries_.find(token);
  const bool replaces_own =
      found != entries_.end() && found->second.registrant_uid == registrant_uid;
  const auto held = per_registrant_.find(registrant_uid);
  // A working copy: each limit is tested before the table is changed, so a refusal leaves existing
  // entries and totals as they were.
  Holding holding = held == per_registrant_.end() ? Holding{} : held->second;
  // Replacing one's own token is judged as if the old one were gone: with a limit of 3 and 3 held,
  // the count drops to 2 and passes.
  if (replaces_own) {
    --holding.tokens;
    holding.bytes -= found->second.bytes;
  }
  if (holding.tokens >= limits_.outstanding_per_peer) {
    return refused("peer uid " + std::to_string(registrant_uid) +
                   " has too many outstanding decision tokens");
  }
  if (holding.bytes + bytes > limits_.bytes_per_peer) {
    return refused("peer uid " + std::to_string(registrant_uid) +
                   " has too many bytes of outstanding decision tokens (at most " +
                   std::to_string(limits_.bytes_per_peer) + ")");
  }
  // A replacement does not grow the map, so a full table still accepts it.
  if (found == entries_.end() && entries_.size() >= limits_.outstanding)
    return refused("too many outstanding decision tokens");
  if (found != entries_.end()) {
    // Must precede the erase, which destroys the record being read. It may also drop the uid's
    // totals, so they are looked up afresh below.
    forget(found->second);
    entries_.erase(found);
  }
  Holding& counted = per_registrant_[registrant_uid];
  ++counted.tokens;
  counted.bytes += bytes;
  entries_.emplace(std::move(token), Registered{std::move(entry), registrant_uid, bytes});
  return {};
}

void DecisionTokenTable::forget(const Registered& registered) {
  const auto holding = per_registrant_.find(registered.registrant_uid);
  if (holding == per_registrant_.end())
    return;
  --holding->second.tokens;
  holding->second.bytes -= registered.bytes;
  // Uids with no tokens left keep no record, which bounds this map by the number of entries.
  if (holding->second.tokens == 0)
    per_registrant_.erase(holding);
}

std::expected<void, qv_base::ErrorChain> DecisionTokenTable::validate_and_consume(
    std::string_view token, std::string_view canonical_command, std::uint32_t uid,
    std::uint32_t gid) {
  if (token.empty())
    return std::unexpected(qv_base::ErrorChain("RunElevated refused: empty decision_token"));
  std::optional<DecisionTokenEntry> entry;
  {
    const std::scoped_lock lock(mutex_);
    // Extracting under the lock lets just one of two concurrent runs get the token. It is spent
    // even if the command or identity then fails to match.
    if (auto node = entries_.extract(std::string(token))) {
      forget(node.mapped());
      entry = std::move(node.mapped().entry);
    }
  }
  if (!entry)
    return std::unexpected(
        qv_base::ErrorChain("RunElevated refused: unknown or already-consumed decision_token"));
  if (entry->canonical_command != canonical_command)
    return std::unexpected(
        qv_base::ErrorChain("RunElevated refused: decision_token does not authorize this command"));
  if (entry->run_as_uid != uid || entry->run_as_gid != gid)
    return std::unexpected(qv_base::ErrorChain(
        "RunElevated refused: decision_token does not authorize this identity"));
  return {};
}

std::size_t DecisionTokenTable::size() const {
  const std::scoped_lock lock(mutex_);
  return entries_.size();
}

std::expected<void, qv_base::ErrorChain> authorize_token_registration(
    RequestedIdentity requested, std::optional<PeerCredentials> peer, PeerCredentials daemon,
    const GroupLookup& groups_of) {
  if (!peer) {
    // Without peer credentials, only the daemon's own uid may be requested.
    if (requested.uid != daemon.effective_uid) {
      return std::unexpected(qv_base::ErrorChain(
          "RegisterDecisionToken refused: peer credentials unavailable and requested uid " +
          std::to_string(requested.uid) + " does not match daemon euid " +
          std::to_string(daemon.effective_uid)));
    }
    // The daemon itself stands in for the missing peer, gid check included.
    peer = daemon;
  }
  return authorize_requester_identity(
      {.subject = "RegisterDecisionToken", .action = "register a token"}, requested, peer,
      groups_of);
}

}  // namespace qv_fs_snapshots_daemon::server
