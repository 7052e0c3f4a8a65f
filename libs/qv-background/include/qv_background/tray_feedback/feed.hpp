#pragma once
// The tray's reading of the daemon's feedback deliveries: the body of one
// poll turned into entries, and which entries have just become outstanding.

#include <expected>
#include <string_view>
#include <vector>

#include "qv_background/tray_feedback/feedback_entry.hpp"
#include "qv_base/error_chain.hpp"

namespace qv_background::tray_feedback {

// The entries of a poll body, in item order. The body must be the "tray"
// channel's feed, and every item delivered to "tray" with an http(s) link,
// an id and a question: one bad item voids the whole poll. Errors: "tray
// feedback feed is malformed" (the parser's error as cause), "tray feedback
// feed is for channel <quoted>", "items[i].delivery.channel is <quoted>",
// "items[i].delivery.link must be http(s): <quoted>", "items[i] lacks its id
// or question".
[[nodiscard]] std::expected<std::vector<FeedbackEntry>, qv_base::ErrorChain>
parse_tray_feedback_feed(std::string_view body);

// Copies of the outstanding entries of `current` whose id was absent from
// `previous` or not outstanding there (the last entry of a repeated id
// counts), in the order of `current`.
[[nodiscard]] std::vector<FeedbackEntry> diff_feedback(const std::vector<FeedbackEntry>& previous,
                                                       const std::vector<FeedbackEntry>& current);

}  // namespace qv_background::tray_feedback
