#pragma once
// Strict reading of the feedback-delivery feed's JSON body.

#include <expected>
#include <string_view>

#include "qv_json/error.hpp"
#include "qv_rest_api_contract/channels/feedback_delivery_feed.hpp"

namespace qv_background::tray_feedback::detail {

// Unknown keys are ignored (but not inside `derived`); a missing required
// key, a repeated key, a wrong type, an unknown enumeration name or a null
// where none is allowed fails the whole body.
[[nodiscard]] std::expected<qv_rest_api_contract::channels::FeedbackDeliveryFeed, qv_json::Error>
read_feedback_delivery_feed(std::string_view json);

}  // namespace qv_background::tray_feedback::detail
