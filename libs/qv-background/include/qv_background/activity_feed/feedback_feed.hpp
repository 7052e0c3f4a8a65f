#pragma once
// The feedback feed: a worker thread that polls the daemon every 5 seconds
// for the feedback requests delivered to the tray, notifies each request
// that has just become outstanding, and hands the status bar the complete
// list whenever it changed. A poll that fails in any way changes nothing; a
// daemon that is gone empties the list once.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "qv_background/activity_feed/feed_pacing.hpp"
#include "qv_background/tray/tray_update.hpp"
#include "qv_background/tray_feedback/notification_text.hpp"
#include "qv_base/channel.hpp"
#include "qv_platform/worker_thread.hpp"

namespace qv_background::activity_feed {

inline constexpr std::string_view kTrayFeedbackPath = "/api/v1/feedback-deliveries?channel=tray";

// Shows one notification whose click opens `link`.
using FeedbackNotifier = std::function<void(const tray_feedback::NotificationText& text,
                                            const std::optional<std::string>& link)>;

// The poll loop on the calling thread; returns once a send finds the
// channel closed, or a wait of `pacing` says to stop.
void run_feedback_feed(const std::filesystem::path& pid_file,
                       const qv_base::Sender<tray::TrayUpdate>& updates,
                       const FeedbackNotifier& notify, const FeedPacing& pacing);

// The loop on the thread "qv-background-feedback-feed", notifying through
// qv_background::notifications::post.
[[nodiscard]] std::expected<qv_platform::WorkerThread, std::error_code> spawn_feedback_feed(
    std::filesystem::path pid_file, qv_base::Sender<tray::TrayUpdate> updates);

}  // namespace qv_background::activity_feed
