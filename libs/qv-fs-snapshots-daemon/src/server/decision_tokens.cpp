#include "qv_fs_snapshots_daemon/server/decision_tokens.hpp"

namespace qv_fs_snapshots_daemon::server {

std::expected<void, qv_base::ErrorChain> DecisionTokenTable::register_token(
    std::string token, DecisionTokenEntry entry, std::uint32_t registrant_uid) {
  const std::scoped_lock lock(mutex_);
  const auto found = entries_.find(token);
  const bool replaces_own =
      found != entries_.end() && found->second.registrant_uid == registrant_uid;
  const auto held = per_registrant_.find(registrant_uid);
  const std::size_t held_count = held == per_registrant_.end() ? 0 : held->second;
  if (!replaces_own && held_count >= limits_.outstanding_per_peer) {
    return std::unexpected(qv_base::ErrorChain("RegisterDecisionToken refused: peer uid " +
                                               std::to_string(registrant_uid) +
                                               " has too many outstanding decision tokens"));
  }
  if (found == entries_.end() && entries_.size() >= limits_.outstanding)
    return std::unexpected(
        qv_base::ErrorChain("RegisterDecisionToken refused: too many outstanding decision tokens"));
  if (found != entries_.end()) {
    if (!replaces_own) {
      forget_one_of(found->second.registrant_uid);
      ++per_registrant_[registrant_uid];
    }
    found->second = {std::move(entry), registrant_uid};
    return {};
  }
  ++per_registrant_[registrant_uid];
  entries_.emplace(std::move(token), Registered{std::move(entry), registrant_uid});
  return {};
}

void DecisionTokenTable::forget_one_of(std::uint32_t uid) {
  if (const auto count = per_registrant_.find(uid);
      count != per_registrant_.end() && --count->second == 0)
    per_registrant_.erase(count);
}

std::expected<void, qv_base::ErrorChain> DecisionTokenTable::validate_and_consume(
    std::string_view token, std::string_view canonical_command, std::uint32_t uid,
    std::uint32_t gid) {
  if (token.empty())
    return std::unexpected(qv_base::ErrorChain("RunElevated refused: empty decision_token"));
  std::optional<DecisionTokenEntry> entry;
  {
    const std::scoped_lock lock(mutex_);
    if (auto node = entries_.extract(std::string(token))) {
      forget_one_of(node.mapped().registrant_uid);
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
