#pragma once
// The reserved names of the [extensions] table. Two of its keys have fixed
// meanings: "default" is the default-set list and "trust" the install policy
// (whose only keys are "unsigned" and "require-signature"), so no extension
// may be defined under either name. The configuration loader runs this check
// on every layer it parses, beside the schema.

#include <string>
#include <vector>

#include "qv_json/value.hpp"

namespace qv_config_types::extensions {

struct ReservedNameFault {
  std::string path;  // dotted: "extensions.default", "extensions.trust.<key>"
  std::string message;

  friend bool operator==(const ReservedNameFault&, const ReservedNameFault&) = default;
};

// Every extension definition under a reserved name in `layer` (a layer's
// configuration document as JSON): a table under "extensions.default", then
// each key of an "extensions.trust" table other than the install policy's
// own two, in ascending byte order. A "default" or "trust" that is not a
// table, and a layer or "extensions" that is not one, give no fault.
[[nodiscard]] std::vector<ReservedNameFault> reserved_name_faults(const qv_json::Value& layer);

}  // namespace qv_config_types::extensions
