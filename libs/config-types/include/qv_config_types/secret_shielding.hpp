#pragma once
// The [secret-shielding] table: the outbound secret shielding manifest. It
// tells the proxy that carries an agent's outbound requests which secret
// values to keep out of outbound bodies, and what to do with a body it cannot
// fully scan. The proxy is not part of this program: the schema only
// validates, and the texts say what each key means to the proxy.
//
// Both records are open (undeclared keys are accepted) and neither has a
// required key. The same record sits at the top level and in an execution
// profile.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::secret_shielding {

enum class SecretShieldMode : std::uint8_t { Off, On, Strict };

constexpr auto schema_enum(SecretShieldMode) {
  return qv_json_schema::enumeration(
      "qv_config_types::secret_shielding::SecretShieldMode",
      "How the proxy treats outbound bodies.",
      {{"off", "No shielding."},
       {"on", R"(Best effort: tokenize known values and pattern hits; when a body cannot be
          fully scanned, forward it and record a degraded event.)"},
       {"strict", "Fail closed: block any outbound body that cannot be fully scanned."}});
}

// One [[secret-shielding.secrets]] block. The three lists may be omitted but
// are never null.
struct SecretSource {
  std::vector<std::string> from_files;
  std::vector<std::string> from_env;
  std::vector<std::string> values;
  std::optional<qv_json_schema::Usize> min_length;

  static constexpr auto schema_record = qv_json_schema::open_record(
      "qv_config_types::secret_shielding::SecretSource",
      R"(A declared known-value secret source group; each `[[secret-shielding.secrets]]` block
         contributes one.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("from-files", &SecretSource::from_files,
                            R"(Secret-bearing files, as paths or globs. A dotenv-style file
         contributes the value side of each `KEY=VALUE` line; a key-material file contributes its
         whole contents, trimmed.)",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("from-env", &SecretSource::from_env,
                            "Environment variables whose values are shielded.",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("values", &SecretSource::values,
                            R"(Explicit values: literals or secret-store references. Inline
         literals are discouraged in configuration that is checked in.)",
                            qv_json_schema::Presence::defaulted),
      qv_json_schema::field("min-length", &SecretSource::min_length,
                            R"(Length and entropy floor: declared values shorter than this are
         ignored, so that short low-entropy values do not over-tokenize benign text. Applies to
         the values of this source group only.)")};
};

struct SecretShieldingConfig {
  std::optional<SecretShieldMode> mode;
  std::optional<bool> patterns;
  std::vector<SecretSource> secrets;

  static constexpr auto schema_record =
      qv_json_schema::open_record("qv_config_types::secret_shielding::SecretShieldingConfig",
                                  "The `[secret-shielding]` manifest table.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("mode", &SecretShieldingConfig::mode,
                            "The shielding mode: how the proxy treats outbound bodies."),
      qv_json_schema::field("patterns", &SecretShieldingConfig::patterns,
                            R"(Enables the entropy and regular-expression backstop for secrets
         that no source declares.)"),
      qv_json_schema::field("secrets", &SecretShieldingConfig::secrets,
                            R"(Known-value secret sources, one source group per
         `[[secret-shielding.secrets]]` block. Sources accumulate across configuration layers:
         the groups of every layer count, not only those of the highest layer.)",
                            qv_json_schema::Presence::defaulted)};
};

}  // namespace qv_config_types::secret_shielding
