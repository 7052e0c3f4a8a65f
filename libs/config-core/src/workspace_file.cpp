/*
 * Grants the trusted tier only when an enrollment and an attestation are both present and
 * workspace id, owner id and attestation match; otherwise untrusted.
 */
#include "config_core/workspace_file.hpp"

namespace config_core::workspace_file {

provenance::TrustTier WorkspaceFileLayer::trust_tier() const {
  const bool enrolled = enrollment && attestation && workspace_id == enrollment->workspace_id &&
                        owner_id == enrollment->owner_id && *attestation == enrollment->attestation;
  return enrolled ? provenance::TrustTier::Trusted : provenance::TrustTier::Untrusted;
}

}  // namespace config_core::workspace_file
