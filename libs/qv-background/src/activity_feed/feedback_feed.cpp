/*
 * Polls the daemon for its list of feedback entries and passes on what changed. Each round fetches
 * the full list and compares it with the one last sent; only a difference leads to notifications,
 * for the entries the diff picks, and then to one update with the whole list. The list last sent
 * lives in the loop alone, so a newly started feed compares against an empty one.
 */
#include "qv_background/activity_feed/feedback_feed.hpp"

#include <vector>

#include "feed_thread.hpp"
#include "qv_background/activity_feed/rest_endpoint.hpp"
#include "qv_background/notifications.hpp"
#include "qv_background/tray_feedback/feed.hpp"

namespace qv_background::activity_feed {
namespace {

using namespace std::chrono_literals;
using tray_feedback::FeedbackEntry;

constexpr std::chrono::seconds kPollInterval = 5s;

// The current list of one poll, or none when the poll changes nothing.
std::optional<std::vector<FeedbackEntry>> poll(const std::filesystem::path& pid_file,
                                               const std::vector<FeedbackEntry>& previous,
                                               const FeedPacing& pacing) {
  const auto endpoint = running_daemon_rest_endpoint(pid_file);
  // Without a usable endpoint the entries are withdrawn by an empty list, once: when the previous
  // list is empty too, there is nothing to change.
  if (!endpoint) {
    if (previous.empty())
      return std::nullopt;
    return std::vector<FeedbackEntry>{};
  }
  auto body =
      open_get(endpoint->host, endpoint->port, kTrayFeedbackPath, "application/json", pacing.http);
  if (!body) {
    if (const auto* unavailable = std::get_if<Unavailable>(&body.error()))
      pacing.diagnose("qv-background tray feedback feed unavailable: " + unavailable->text);
    // A failed request, like an unreadable or unparsable body below, keeps the entries already
    // shown; only a missing endpoint clears them.
    return std::nullopt;
  }
  const auto text = body->read_to_string();
  if (!text)
    return std::nullopt;
  auto entries = tray_feedback::parse_tray_feedback_feed(*text);
  if (!entries)
    return std::nullopt;
  return *std::move(entries);
}

}  // namespace

void run_feedback_feed(const std::filesystem::path& pid_file,
                       const qv_base::Sender<tray::TrayUpdate>& updates,
                       const FeedbackNotifier& notify, const FeedPacing& pacing) {
  std::vector<FeedbackEntry> previous;
  while (true) {
    if (auto current = poll(pid_file, previous, pacing); current && *current != previous) {
      // The diff needs the old list, so `previous` is replaced only after the update is sent.
      // Notifications go out first, even if the channel then proves closed.
      for (const FeedbackEntry& entry : tray_feedback::diff_feedback(previous, *current)) {
        notify(tray_feedback::feedback_notification(entry, tray_feedback::kClickToOpenSuffix),
               entry.link);
      }
      if (!updates.send(tray::tray_update::Feedback{*current}))
        return;
      previous = *std::move(current);
    }
    if (!pacing.wait(kPollInterval))
      return;
  }
}

std::expected<qv_platform::WorkerThread, std::error_code> spawn_feedback_feed(
    std::filesystem::path pid_file, qv_base::Sender<tray::TrayUpdate> updates) {
  // The production wait returns true each time, so the thread ends only when a send fails. As only
  // changes are sent, a closed channel is noticed at the next changed list.
  return qv_platform::WorkerThread::spawn(
      "qv-background-feedback-feed", kFeedStackBytes,
      [pid_file = std::move(pid_file), updates = std::move(updates)] {
        const FeedbackNotifier notify = [](const tray_feedback::NotificationText& text,
                                           const std::optional<std::string>& link) {
          notifications::post(text.title, text.body, link);
        };
        run_feedback_feed(pid_file, updates, notify, production_pacing());
      });
}

}  // namespace qv_background::activity_feed
