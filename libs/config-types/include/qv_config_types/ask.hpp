#pragma once
// The thinking level of questions put to a chat service.

#include <cstdint>

#include "qv_json_schema/declare.hpp"

namespace qv_config_types::ask {

enum class ThinkingLevel : std::uint8_t { Instant, Think, Xthink, DeepThink };

// "xthink" has no hyphen, "deep-think" has one: the spellings users type.
constexpr auto schema_enum(ThinkingLevel) {
  return qv_json_schema::enumeration(
      "qv_config_types::ask::ThinkingLevel",
      R"(The thinking level of AI queries: the depth of reasoning. Higher levels give more
         thorough answers and take longer.)",
      {{"instant", "A fast answer without extended thinking; the default of `qv ask`."},
       {"think", "Thinking (reasoning) mode on."},
       {"xthink", "Extra thinking, with a higher reasoning budget; more thorough."},
       {"deep-think", "The greatest reasoning depth; the slowest and most capable level."}});
}

}  // namespace qv_config_types::ask
