#pragma once
// Pane markers: (key, value) pairs attached to a pane so that it can be found
// again; the session launcher tags each agent pane with its task and session.
//
// Keys are non-empty and made of ASCII letters, digits and "_" only. Backends
// that keep markers inside a pane or window name (GNU Screen, zellij) write
// them as "key=value", so there the value must also be non-empty and free of
// white space and control characters:
//
//   pane_marker_name("qv_task_id", "t-42")  == "qv_task_id=t-42"
//   pane_marker_name("a-b", "x").error().to_string()
//       == R"(configuration error: invalid pane marker key "a-b": expected [A-Za-z0-9_]+)"

#include <expected>
#include <string>
#include <string_view>

#include "qv_mux_core/mux_error.hpp"

namespace qv_mux_core {

// Fails with ConfigurationError "invalid pane marker key {}: expected
// [A-Za-z0-9_]+", the key in quoted debug form.
[[nodiscard]] std::expected<void, MuxError> validate_pane_marker_key(std::string_view key);

// The marker as kept in a name: key, "=", value. The key is checked first, so
// a bad key is reported even when the value is bad too. A value that is
// empty, holds a Unicode white space or control character, or is not UTF-8
// fails with ConfigurationError "pane marker value {} cannot be kept in a pane
// name: it must be non-empty and contain no whitespace or control
// characters", the value in quoted debug form.
[[nodiscard]] std::expected<std::string, MuxError> pane_marker_name(std::string_view key,
                                                                    std::string_view value);

}  // namespace qv_mux_core
