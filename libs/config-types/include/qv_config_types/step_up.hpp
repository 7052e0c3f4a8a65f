#pragma once
// The [step-up] table: how a user confirms a step-up, and how long the grant
// stays live. A human interface needs a live grant to read a source whose
// `human-access` is `step-up` (or `locked`). The reader of the section checks
// the bounds of `lifetime` and which methods the platform has.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::data_sources {

enum class StepUpMethod : std::uint8_t { OsUserPresence, Passkey, HistoryPassphrase };

constexpr auto schema_enum(StepUpMethod) {
  return qv_json_schema::enumeration(
      "qv_config_types::data_sources::StepUpMethod", "One way for the user to confirm a step-up.",
      {{"os-user-presence", R"(The operating system's own user check: Touch ID or the login
          password on macOS, Windows Hello on Windows; absent on other platforms.)"},
       {"passkey", "A WebAuthn passkey the user registered for step-up."},
       {"history-passphrase", "The history passphrase."}});
}

struct StepUpConfig {
  std::optional<std::vector<StepUpMethod>> methods;
  std::optional<std::string> lifetime;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::data_sources::StepUpConfig",
                                    "The `[step-up]` section: step-up methods and grant lifetime.");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("methods", &StepUpConfig::methods,
                            R"(The methods with which a user may confirm a step-up. Unset: all
         three.)"),
      qv_json_schema::field("lifetime", &StepUpConfig::lifetime,
                            R"(How long a step-up grant stays live, as a duration between `1m`
         and `12h`. Unset: `15m`.)")};
};

}  // namespace qv_config_types::data_sources
