/*
 * Describes a table of feature switches whose unset state is kept apart from false, so that layers
 * can be merged before the off default applies.
 */
#pragma once
// The [experimental] table: off-by-default feature gates.

#include <optional>
#include <tuple>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::experimental {

struct ExperimentalConfig {
  // Read it with `value_or(false)` after merging. Testing the optional alone would treat an
  // explicit `plugins = false` as on, because it only tells whether some layer set the key.
  std::optional<bool> plugins;

  static constexpr auto schema_record =
      qv_json_schema::closed_record("qv_config_types::experimental::ExperimentalConfig",
                                    R"(Experimental, off-by-default feature gates.

         Every switch is an optional boolean. Absent means that no layer set it, and the
         effective value is then the feature's built-in default, which is always off. Experimental
         switches therefore take part in layer precedence like any other key without ever being
         turned on implicitly.)");
  static constexpr auto schema_fields =
      std::tuple{qv_json_schema::field("plugins", &ExperimentalConfig::plugins,
                                       R"(Master gate of the experimental plugin framework.

         When absent or false the framework is entirely inert: the plugin host is not started, no
         plugin is loaded and no plugin surface is exposed. The policy of the plugin host, when it
         runs, is `[plugin-host]`.)")};
};

}  // namespace qv_config_types::experimental
