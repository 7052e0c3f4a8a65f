#pragma once
// The two value operations of the layered load: merging one layer into the
// configuration so far, and removing a pinned key from a layer.

#include <string_view>

#include "qv_json/value.hpp"

namespace config_core::merge {

// Merges `overlay` into `base` in place. A null overlay changes nothing, at
// any depth; two tables merge entry by entry (a new entry is added, a new
// table copied whole); anything else replaces: arrays are never
// concatenated, a scalar replaces a table and a table a scalar. Tables keep
// their entries in byte order of their keys.
void merge_two_json(qv_json::Value& base, qv_json::Value overlay);

// `value` as the engine's tables are: the members of every table, arrays'
// elements included, in byte order of their keys and each key once. Of a
// repeated key the last member stands, as when the object is read into a
// map. A layer built outside the engine (a database layer, the command
// line) goes through this before it is merged, so that a pin removes every
// value it refuses and the merge finds each key where byte order puts it.
[[nodiscard]] qv_json::Value canonical(qv_json::Value value);

}  // namespace config_core::merge

namespace config_core::enforcement {

// Removes the entry the dotted `key` names from the table `value`; nothing
// changes when a segment is missing or leads to a value that is not a table.
// Parent tables left empty stay.
void remove_dotted(qv_json::Value& value, std::string_view key);

// The value at the dotted `key`, every step before the last through a table;
// nullptr when there is none.
[[nodiscard]] const qv_json::Value* find_dotted(const qv_json::Value& value, std::string_view key);

}  // namespace config_core::enforcement
