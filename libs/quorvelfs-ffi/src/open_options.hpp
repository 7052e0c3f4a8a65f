#pragma once
// The open flags the volume passes as a JSON object.

#include <optional>
#include <string_view>

#include "quorvelfs_core/types.hpp"

namespace quorvelfs_ffi {

// "read", "write", "create", "truncate" and "append", each on only for the
// JSON value true: a number, a string "true" or null leaves it off, and so
// does a document that is not an object. The other open settings keep the
// engine's defaults. None when the text is not one JSON value.
[[nodiscard]] std::optional<quorvelfs_core::OpenOptions> open_options_from_json(
    std::string_view json_text);

}  // namespace quorvelfs_ffi
