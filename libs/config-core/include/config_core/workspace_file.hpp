#pragma once
// A workspace configuration file handed in by the caller (never read from
// disk by the engine), and whether its enrollment vouches for it.

#include <optional>
#include <string>

#include "config_core/scope.hpp"

namespace config_core::workspace_file {

// The three identity strings an enrolled workspace file must show.
struct Enrollment {
  std::string workspace_id;
  std::string owner_id;
  std::string attestation;
};

struct WorkspaceFileLayer {
  std::string path;  // shown in messages, and the layer's path
  std::string text;  // the file's TOML text
  std::string workspace_id;
  std::string owner_id;
  std::optional<std::string> attestation;
  std::optional<Enrollment> enrollment;

  // Trusted only when an enrollment is present, the attestation is present,
  // and all three identity strings equal the enrollment's byte for byte;
  // Untrusted otherwise. Never OperatorLocal.
  [[nodiscard]] provenance::TrustTier trust_tier() const;
};

}  // namespace config_core::workspace_file
