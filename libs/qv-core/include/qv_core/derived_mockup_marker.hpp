#pragma once
// The derived-mockup marker of a feedback-delivery feed item: the value of the
// item's `derived` key. It is either null (no marker) or an object whose only
// key `disclaimer` holds exactly `kDerivedMockupDisclaimer`; the array form
// holds the disclaimer alone. Unlike other records it refuses unknown keys,
// so a marker that says anything else is never taken for this one.

#include <qv_core/task_manager_records.hpp>

#include <string_view>

namespace qv_json {
class Reader;
class Value;
}  // namespace qv_json

namespace qv_core::derived_mockup {

inline constexpr std::string_view kDerivedMockupDisclaimer =
    "This is a visual mockup, not a rendering of your actual product. Differences from your "
    "real screens are artifacts of the mockup, not proposed changes.";

// Reads the value of `derived` inside a feed-item reader: sets `present` to
// whether the item carries the marker.
std::expected<void, qv_json::Error> read_marker(const qv_json::Reader& reader,
                                                const qv_json::Value& value, bool& present);

// The same for a whole JSON text holding that value.
task_manager::ReadResult<bool> read_marker_text(std::string_view json);

}  // namespace qv_core::derived_mockup
