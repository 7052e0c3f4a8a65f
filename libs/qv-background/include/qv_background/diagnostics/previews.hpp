#pragma once
// The two preview modes: the launcher shown in one review scenario, and a
// sample feedback-request notification. Each starts its UI event loop on
// the calling thread, acts once a short moment after the loop is up, and
// then runs until the process is stopped.
//
//   QV_TRY(run_preview("chat-partial-fanout"));
//   // qv-background preview: showing chat-partial-fanout
//   QV_TRY(run_preview_notification("https://example.test/feedback/7"));
//   // qv-background preview: notification posted

#include <chrono>
#include <expected>
#include <string_view>

#include "qv_base/error_chain.hpp"

namespace qv_background {

// How long after the loop starts the preview acts, so the event loop is
// already turning when the window or notification arrives.
inline constexpr std::chrono::milliseconds kPreviewDelay{300};

// Fails at once, before any window exists, when `slug` names no review
// scenario ("unknown preview scenario <slug>; expected one of [...]").
// Otherwise builds the review-fixture launcher on $DISPLAY and, after the
// delay, shows it with activation in the scenario. A show that fails is
// written as "qv-background preview failed: <error with causes>" and ends
// the mode with success.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_preview(std::string_view slug);

// Builds the current workspace's launcher on $DISPLAY, installs the
// notifications and, after the delay, posts the sample feedback request
// whose click opens `link`, as the feedback feed would.
[[nodiscard]] std::expected<void, qv_base::ErrorChain> run_preview_notification(
    std::string_view link);

}  // namespace qv_background
