/*
 * Keeps the tray's activity figures in step with a running daemon by reading its server-sent
 * events. Each round of the loop looks up the daemon's endpoint, opens the stream, sends the
 * snapshots it carries over the update channel, and then waits for a time that depends on how the
 * round went. The loop ends once the channel is closed or the pacing's wait returns false. It
 * blocks while reading and waiting, so the spawn function gives it a worker thread.
 */
#include "qv_background/activity_feed/activity_feed.hpp"

#include <optional>
#include <string>

#include "feed_thread.hpp"
#include "qv_background/activity_feed/rest_endpoint.hpp"
#include "qv_background/activity_feed/wire_activity.hpp"

namespace qv_background::activity_feed {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kNoDaemonWait = 5s;
constexpr std::chrono::seconds kRetryWait = 2s;
constexpr std::chrono::seconds kUnavailableWait = 60s;

// ChannelClosed means nobody receives the updates any more, so the whole feed stops. Ended covers
// a clean end and a read error alike and leads to another connection.
enum class StreamEnd { Ended, ChannelClosed };

// Frames server-sent events: data lines joined by line feeds until a blank
// line ends the event; every other field and comment is ignored.
class EventFramer {
 public:
  // Takes one line without its line end. A finished event's data, if any.
  std::expected<std::optional<std::string>, qv_base::IoError> take(std::string_view line) {
    if (line.empty()) {
      // A blank line with nothing collected yields no event, so repeated blank lines, or one after
      // a comment, do no harm.
      if (data_.empty())
        return std::nullopt;
      return std::exchange(data_, std::string());
    }
    if (!line.starts_with("data:"))
      return std::nullopt;
    std::string_view value = line.substr(5);
    if (value.starts_with(' '))
      value.remove_prefix(1);
    // The line feed goes only between data lines: "data: a" and "data: b" give "a", a line feed
    // and "b", 3 bytes. It is counted before anything is appended, so data_ cannot grow past
    // kMaxLineBytes.
    const std::size_t separator = data_.empty() ? 0 : 1;
    if (data_.size() + separator + value.size() > kMaxLineBytes)
      return std::unexpected(
          qv_base::IoError(qv_base::IoErrorKind::InvalidData,
                           "event longer than " + std::to_string(kMaxLineBytes) + " bytes"));
    if (separator != 0)
      data_ += '\n';
    data_ += value;
    return std::nullopt;
  }

 private:
  std::string data_;
};

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

StreamEnd read_stream(BodyReader& body, const qv_base::Sender<tray::TrayUpdate>& updates,
                      const FeedPacing& pacing) {
  EventFramer framer;
  bool received_frame = false;
  std::optional<qv_base::IoError> failure;
  std::string line;
  while (true) {
    line.clear();
    const auto count = body.read_line(line);
    if (!count) {
      failure = count.error();
      break;
    }
    // A count of 0 is the end of the body; an event still waiting for its blank line is dropped.
    if (*count == 0)
      break;
    auto event = framer.take(without_line_end(line));
    if (!event) {
      failure = event.error();
      break;
    }
    if (!*event)
      continue;
    auto snapshot = read_wire_activity(**event);
    if (!snapshot)
      continue;  // an invalid frame is dropped; the stream goes on
    if (!updates.send(tray::tray_update::Activity{*std::move(snapshot)}))
      return StreamEnd::ChannelClosed;
    received_frame = true;
  }
  // A stream that delivered no snapshot changes nothing in the tray: no clearing update and no
  // diagnostic, even after a read error.
  if (!received_frame)
    return StreamEnd::Ended;
  if (failure)
    pacing.diagnose("qv-background tray feed disconnected: " + failure->to_string());
  // Withdraws the last snapshot, so its figures do not stay up as current while there is no
  // stream.
  if (!updates.send(tray::tray_update::Activity{std::nullopt}))
    return StreamEnd::ChannelClosed;
  return StreamEnd::Ended;
}

}  // namespace

void run_activity_feed(const std::filesystem::path& pid_file,
                       const qv_base::Sender<tray::TrayUpdate>& updates, const FeedPacing& pacing) {
  while (true) {
    std::chrono::seconds next = kRetryWait;
    if (const auto endpoint = running_daemon_rest_endpoint(pid_file); !endpoint) {
      next = kNoDaemonWait;
    } else if (auto body = open_get(endpoint->host, endpoint->port, kTokenMetricsPath,
                                    "text/event-stream", pacing.http);
               !body) {
      // Only an answer of the wrong kind is reported and gets the long wait of 60 s. A failed
      // connection keeps the 2 s set above and is retried silently.
      if (const auto* unavailable = std::get_if<Unavailable>(&body.error())) {
        pacing.diagnose("qv-background tray feed unavailable: " + unavailable->text);
        next = kUnavailableWait;
      }
    } else if (read_stream(*body, updates, pacing) == StreamEnd::ChannelClosed) {
      return;
    }
    if (!pacing.wait(next))
      return;
  }
}

std::expected<qv_platform::WorkerThread, std::error_code> spawn_activity_feed(
    std::filesystem::path pid_file, qv_base::Sender<tray::TrayUpdate> updates) {
  // The thread owns its path and its sender. The production wait returns true each time, so only a
  // closed channel ends this loop.
  return qv_platform::WorkerThread::spawn(
      "qv-background-activity-feed", kFeedStackBytes,
      [pid_file = std::move(pid_file), updates = std::move(updates)] {
        run_activity_feed(pid_file, updates, production_pacing());
      });
}

}  // namespace qv_background::activity_feed
