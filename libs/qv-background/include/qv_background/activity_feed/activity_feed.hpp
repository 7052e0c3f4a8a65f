#pragma once
// The activity feed: a worker thread that keeps a connection to the
// daemon's stream of token metrics (server-sent events on its loopback REST
// endpoint) and hands every valid event to the status bar as a snapshot.
// When a stream that delivered events breaks, the status bar is told that no
// activity information is available; then the feed reconnects.
//
//   auto [updates, inbox] = qv_base::channel<tray::TrayUpdate>();
//   auto feed = spawn_activity_feed(pid_file, updates);   // runs until the process ends
//
// Next attempt: 5 s after finding no running daemon with a local endpoint,
// 60 s after an unusable answer ("qv-background tray feed unavailable: ..."),
// 2 s after anything else. The thread ends when the status bar is gone.

#include <expected>
#include <filesystem>
#include <system_error>

#include "qv_background/activity_feed/feed_pacing.hpp"
#include "qv_background/tray/tray_update.hpp"
#include "qv_base/channel.hpp"
#include "qv_platform/worker_thread.hpp"

namespace qv_background::activity_feed {

inline constexpr std::string_view kTokenMetricsPath = "/api/v1/metrics/tokens";

// The feed's loop on the calling thread; returns once a send finds the
// channel closed, or a wait of `pacing` says to stop.
void run_activity_feed(const std::filesystem::path& pid_file,
                       const qv_base::Sender<tray::TrayUpdate>& updates, const FeedPacing& pacing);

// The loop on the thread "qv-background-activity-feed"; the error is the
// system's when the thread cannot be made.
[[nodiscard]] std::expected<qv_platform::WorkerThread, std::error_code> spawn_activity_feed(
    std::filesystem::path pid_file, qv_base::Sender<tray::TrayUpdate> updates);

}  // namespace qv_background::activity_feed
