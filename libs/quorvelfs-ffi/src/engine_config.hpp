#pragma once
// The engine configuration the volume asks for in JSON.

#include "quorvelfs_core/config.hpp"
#include "qv_json/value.hpp"

namespace quorvelfs_ffi {

// Reads the keys the volume may set, leniently: a key of another type (a
// negative or fractional number included) counts as missing, and a document
// that is not an object gives every default. The choices the volume cannot
// make are fixed: metadata in memory only, no lower layer until one is set,
// no path policy, names compared without regard to case, change events on.
[[nodiscard]] quorvelfs_core::FsConfig engine_config_from_json(const qv_json::Value& document);

}  // namespace quorvelfs_ffi
