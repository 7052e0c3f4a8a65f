#include "qv_domain_types/config_vocabularies.hpp"

#include "qv_json_schema/fragments.hpp"

namespace qv_domain_types {

using qv_json::Value;

qv_json::Value history_key_storage::history_key_storage_schema() {
  return qv_json_schema::one_of_strings(
      "`[history] key-storage`.",
      {{"os-store",
        "The OS credential store only (a key file only on Linux without a Secret Service)."},
       {"file", "A `0600` key file (Linux only)."}});
}

qv_json::Value experimental_features::experimental_feature_schema() {
  return qv_json_schema::one_of_strings("Experimental features that can be enabled/disabled",
                                        {{"gemini", "Google Gemini agent"},
                                         {"copilot", "GitHub Copilot CLI agent"},
                                         {"cursor-cli", "Cursor CLI agent"},
                                         {"goose", "Block's Goose agent"}});
}

qv_json::Value multi_os::operating_system_schema() {
  return qv_json_schema::string_enum("Supported operating systems for fleet members.",
                                     {{"linux"}, {"macos"}, {"windows"}});
}

qv_json::Value multi_os::transport_method_schema() {
  return qv_json_schema::one_of_strings(
      "Transport preference for leader → follower execution.",
      {{"direct", "Direct TCP connection when reachable and allowed."},
       {"connect", "HTTP CONNECT via access point."},
       {"relay", "Client-side relay (multi-hop) when peers are isolated."}});
}

qv_json::Value multi_os::tag_schema() {
  Value properties = Value::object();
  properties.push("key", qv_json_schema::type_only("string"))
      .push("value", qv_json_schema::type_only("string"));
  return qv_json_schema::object_schema(
      "Simple key/value tag attached to fleet members and selectors.", {"key", "value"},
      std::move(properties));
}

}  // namespace qv_domain_types
