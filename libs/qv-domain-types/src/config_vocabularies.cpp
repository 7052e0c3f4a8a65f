/*
 * Holds the fixed vocabularies of several configuration settings, both as published JSON Schemas
 * and, for the multi_os types, as readers and name lookups. The name arrays drive reading and
 * writing through the helpers in enum_json.hpp, and the field table drives the reading of Tag. The
 * schemas spell their values out separately, so a change to a vocabulary has to be made in both
 * places.
 */
#include "qv_domain_types/config_vocabularies.hpp"

#include <array>

#include "enum_json.hpp"
#include "qv_json/read.hpp"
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
  // Each feature carries its own description, which a plain list of allowed strings could not
  // hold.
  return qv_json_schema::one_of_strings("Experimental features that can be enabled/disabled",
                                        {{"gemini", "Google Gemini agent"},
                                         {"copilot", "GitHub Copilot CLI agent"},
                                         {"cursor-cli", "Cursor CLI agent"},
                                         {"goose", "Block's Goose agent"}});
}

// These strings repeat kOperatingSystems. A system added only to that array would be readable yet
// refused by schema validation.
qv_json::Value multi_os::operating_system_schema() {
  return qv_json_schema::string_enum("Supported operating systems for fleet members.",
                                     {{"linux"}, {"macos"}, {"windows"}});
}

// The three values must stay equal to those in kTransportMethods, which the reader matches
// against.
qv_json::Value multi_os::transport_method_schema() {
  return qv_json_schema::one_of_strings(
      "Transport preference for leader → follower execution.",
      {{"direct", "Direct TCP connection when reachable and allowed."},
       {"connect", "HTTP CONNECT via access point."},
       {"relay", "Client-side relay (multi-hop) when peers are isolated."}});
}

// Both keys are required, so a tag with only a `key` fails validation.
qv_json::Value multi_os::tag_schema() {
  Value properties = Value::object();
  properties.push("key", qv_json_schema::type_only("string"))
      .push("value", qv_json_schema::type_only("string"));
  return qv_json_schema::object_schema(
      "Simple key/value tag attached to fleet members and selectors.", {"key", "value"},
      std::move(properties));
}

namespace multi_os {
namespace {

// Order must follow the OperatingSystem enumerators, because the index found while reading is cast
// straight to the enum and the enum value indexes back into the array.
constexpr std::array<std::string_view, 3> kOperatingSystems = {"linux", "macos", "windows"};
// The same positional rule ties this array to TransportMethod.
constexpr std::array<std::string_view, 3> kTransportMethods = {"direct", "connect", "relay"};

// Binds each JSON key to the member it fills. The keys have to agree with the properties listed in
// tag_schema.
constexpr qv_json::FieldSpec<Tag> kTagFields[] = {
    qv_json::field<&Tag::key>("key"),
    qv_json::field<&Tag::value>("value"),
};
constexpr qv_json::RecordSpec<Tag> kTag{"struct Tag", kTagFields};

}  // namespace

// The span views a constant with static storage, so callers may keep it for the life of the
// program.
std::span<const std::string_view> operating_system_names() {
  return kOperatingSystems;
}
std::span<const std::string_view> transport_method_names() {
  return kTransportMethods;
}
std::string_view to_json_name(OperatingSystem os) {
  return detail::name_of(kOperatingSystems, os);
}
std::string_view to_json_name(TransportMethod transport) {
  return detail::name_of(kTransportMethods, transport);
}

qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   OperatingSystem& out) {
  return detail::read_enum(reader, value, kOperatingSystems, out);
}
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   TransportMethod& out) {
  return detail::read_enum(reader, value, kTransportMethods, out);
}
// Unlike the two enum readers above, this one fills a record, with kTag telling read_record which
// fields to look for.
qv_json::Result<void> qv_json_read(const qv_json::Reader& reader, const qv_json::Value& value,
                                   Tag& out) {
  return qv_json::read_record(reader, value, kTag, out);
}

}  // namespace multi_os
}  // namespace qv_domain_types
