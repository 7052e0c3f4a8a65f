#pragma once
// The JSON text of one event of the daemon's token-metrics stream, read
// strictly: the three figures are required, the rest may be absent or null,
// keys are camelCase and unknown keys are ignored.

#include <expected>
#include <string_view>

#include "qv_background/tray/activity_snapshot.hpp"
#include "qv_json/error.hpp"

namespace qv_background::activity_feed {

// The snapshot the event describes, or why the frame is invalid.
[[nodiscard]] std::expected<tray::ActivitySnapshot, qv_json::Error> read_wire_activity(
    std::string_view json);

}  // namespace qv_background::activity_feed
