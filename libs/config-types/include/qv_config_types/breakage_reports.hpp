/*
 * Pairs four optional members with the keys that fill them, so that one layer's table can be
 * described and checked from a single declaration. The code holds values and descriptions only. An
 * unset key stays an empty optional, which keeps "not named in this layer" apart from an explicit
 * false or an empty list.
 */
#pragma once
// The [breakage-reports] table: opt-in reports of breakage sent to the
// maintainers. Building, aggregating, logging and sending them, and the
// consent the command-line tool records, happen outside this program.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::breakage_reports {

struct BreakageReportsConfig {
  // An explicit false is not the same as an empty optional: false names the key and so brings this
  // layer into the policy floor, while empty leaves the layer out of it.
  std::optional<bool> enabled;
  std::optional<bool> dry_run;
  std::optional<std::string> endpoint;
  // Test for presence before looking at the contents: an absent key admits every registered
  // subsystem, whereas `subsystems = []` gives a present list that names none.
  std::optional<std::vector<std::string>> subsystems;

  static constexpr auto schema_record = qv_json_schema::closed_record(
      "qv_config_types::breakage_reports::BreakageReportsConfig",
      R"(The `[breakage-reports]` section as one configuration layer sees it.

         Every key is optional: an absent key means this layer does not set it, and a layer
         takes part in the policy floor only for the keys it names. Every key is
         security-critical.)");
  static constexpr auto schema_fields = std::tuple{
      qv_json_schema::field("enabled", &BreakageReportsConfig::enabled,
                            R"(Whether breakage reports are sent to the Quorvel maintainers; off
         when unset. `qv breakage-reports enable` sets it and records the user's consent: true
         without a consent receipt sends nothing.)"),
      qv_json_schema::field(
          "dry-run", &BreakageReportsConfig::dry_run,
          "When true, reports are built, aggregated and logged, but none is sent."),
      qv_json_schema::field("endpoint", &BreakageReportsConfig::endpoint,
                            R"(The ingest endpoint: the route that takes reports, below which lie
         the routes for registration and deletion. Honoured only from a trusted scope.)"),
      qv_json_schema::field("subsystems", &BreakageReportsConfig::subsystems,
                            R"(The subsystems that may send reports; every registered subsystem
         may when the key is absent.)")};
};

}  // namespace qv_config_types::breakage_reports
