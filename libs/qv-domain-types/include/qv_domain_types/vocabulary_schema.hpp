#pragma once
// The small domain vocabularies that configuration records hold, as named
// types of the schema generator, so that a record holding one gets a
// reference to its one definition like any declared record:
//
//   struct SessionViewer {
//     std::optional<qv_domain_types::task::SplitMode> file_open_split_mode;
//     ...
//   };
//
// Include this header wherever such a record's schema is generated. Each
// type's schema is the one written beside the type; it is filed under the
// type's name, and its identity is the type's full path. The agent types are
// registered the same way in agent_schema.hpp.

#include <string_view>

#include "qv_domain_types/config_vocabularies.hpp"
#include "qv_domain_types/task.hpp"
#include "qv_json_schema/to_json.hpp"
#include "qv_json_schema/type_schema.hpp"

namespace qv_domain_types::schema_registration {

// One hand-written schema per type: its identity and the function that
// builds its schema. None of them refers to another type.
template <auto kBuild>
struct Vocabulary {
  static qv_json::Value json_schema(qv_json_schema::SchemaGenerator&) { return kBuild(); }
};

struct ExperimentalFeatureSchema : Vocabulary<&experimental_features::experimental_feature_schema> {
  static constexpr std::string_view schema_identity =
      "qv_domain_types::experimental_features::ExperimentalFeature";
};
struct SplitModeSchema : Vocabulary<&task::split_mode_schema> {
  static constexpr std::string_view schema_identity = "qv_domain_types::task::SplitMode";
};
struct HistoryKeyStorageSchema : Vocabulary<&history_key_storage::history_key_storage_schema> {
  static constexpr std::string_view schema_identity =
      "qv_domain_types::history_key_storage::HistoryKeyStorage";
};
struct OperatingSystemSchema : Vocabulary<&multi_os::operating_system_schema> {
  static constexpr std::string_view schema_identity = "qv_domain_types::multi_os::OperatingSystem";
};
struct TransportMethodSchema : Vocabulary<&multi_os::transport_method_schema> {
  static constexpr std::string_view schema_identity = "qv_domain_types::multi_os::TransportMethod";
};
struct TagSchema : Vocabulary<&multi_os::tag_schema> {
  static constexpr std::string_view schema_identity = "qv_domain_types::multi_os::Tag";
};

}  // namespace qv_domain_types::schema_registration

namespace qv_json_schema {

// A member of one of these types is a reference to that type's schema.
template <>
struct TypeSchema<qv_domain_types::experimental_features::ExperimentalFeature>
    : TypeSchema<qv_domain_types::schema_registration::ExperimentalFeatureSchema> {};
template <>
struct TypeSchema<qv_domain_types::task::SplitMode>
    : TypeSchema<qv_domain_types::schema_registration::SplitModeSchema> {};
template <>
struct TypeSchema<qv_domain_types::history_key_storage::HistoryKeyStorage>
    : TypeSchema<qv_domain_types::schema_registration::HistoryKeyStorageSchema> {};
template <>
struct TypeSchema<qv_domain_types::multi_os::OperatingSystem>
    : TypeSchema<qv_domain_types::schema_registration::OperatingSystemSchema> {};
template <>
struct TypeSchema<qv_domain_types::multi_os::TransportMethod>
    : TypeSchema<qv_domain_types::schema_registration::TransportMethodSchema> {};
template <>
struct TypeSchema<qv_domain_types::multi_os::Tag>
    : TypeSchema<qv_domain_types::schema_registration::TagSchema> {};

// The JSON forms that a record's "default" carries for the fleet vocabularies.
template <>
struct JsonWriter<qv_domain_types::multi_os::OperatingSystem> {
  static qv_json::Value write(qv_domain_types::multi_os::OperatingSystem os) {
    return qv_json::Value(qv_domain_types::multi_os::to_json_name(os));
  }
};
template <>
struct JsonWriter<qv_domain_types::multi_os::TransportMethod> {
  static qv_json::Value write(qv_domain_types::multi_os::TransportMethod transport) {
    return qv_json::Value(qv_domain_types::multi_os::to_json_name(transport));
  }
};
template <>
struct JsonWriter<qv_domain_types::multi_os::Tag> {
  static qv_json::Value write(const qv_domain_types::multi_os::Tag& tag) {
    qv_json::Value out = qv_json::Value::object();
    out.push("key", qv_json::Value(tag.key)).push("value", qv_json::Value(tag.value));
    return out;
  }
};

}  // namespace qv_json_schema
