#pragma once
// The user-notification centre: asking the user's permission, handing over
// notifications, and a delegate that hears of notifications shown while the
// process is in front and of what the user did with one.
//
// This machine has no notification centre. Its stand-in records every
// authorisation request and every notification, answers authorisation as it
// is told (granted unless told otherwise), and delivers test clicks and
// dismissals to the delegate on the main (UI) thread, through the poster
// that the UI layer installs (qv_platform/ui/notification_delivery.hpp).
// Completion handlers run at once on the calling thread, which is one of the
// threads a real centre may choose.
//
// The journal: when QV_NOTIFICATION_JOURNAL names a file as the process's
// centre is first used, every notification it accepts is also appended to
// that file (created 0600) as one JSON line, so that a test outside the
// process sees what was posted:
//   {"identifier":"…","title":"…","body":"…","sound":true,"user_info":{"link":"…"}}

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv_platform::user_notifications {

inline constexpr std::string_view kNotificationJournalVariable = "QV_NOTIFICATION_JOURNAL";

// Authorisation options.
inline constexpr unsigned kAuthorizeBadge = 1;
inline constexpr unsigned kAuthorizeSound = 2;
inline constexpr unsigned kAuthorizeAlert = 4;
// Presentation options of a notification that arrives while in front.
inline constexpr unsigned kPresentSound = 2;
inline constexpr unsigned kPresentList = 8;
inline constexpr unsigned kPresentBanner = 16;

// The user clicked the notification itself; dismissed it.
inline constexpr std::string_view kDefaultActionIdentifier =
    "com.apple.UNNotificationDefaultActionIdentifier";
inline constexpr std::string_view kDismissActionIdentifier =
    "com.apple.UNNotificationDismissActionIdentifier";

// A value of a notification's user information: a string or a number.
using UserInfoValue = std::variant<std::string, std::int64_t>;

struct NotificationContent {
  std::string title;
  std::string body;
  // The system's default notification sound.
  bool default_sound = false;
  // Empty: no user information.
  std::map<std::string, UserInfoValue, std::less<>> user_info;
  friend bool operator==(const NotificationContent&, const NotificationContent&) = default;
};

// A notification delivered at once (no trigger).
struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

struct NotificationResponse {
  std::string action_identifier;
  NotificationRequest request;
};

class NotificationDelegate {
 public:
  virtual ~NotificationDelegate() = default;
  // A notification arrives while the process is in front: `completion`
  // takes the presentation options.
  virtual void will_present(const NotificationRequest& request,
                            std::function<void(unsigned options)> completion) = 0;
  // The user acted on a delivered notification.
  virtual void did_receive(const NotificationResponse& response,
                           std::function<void()> completion) = 0;
};

// Granted or not; a refusal may carry the system's description of why.
using AuthorizationCompletion =
    std::function<void(bool granted, const std::optional<std::string>& error)>;
// Delivered, or the system's description of why not.
using DeliveryCompletion = std::function<void(const std::optional<std::string>& error)>;

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  virtual void request_authorization(unsigned options, AuthorizationCompletion completion) = 0;
  virtual void add_request(NotificationRequest request, DeliveryCompletion completion) = 0;
  // The centre keeps the delegate for as long as it is set.
  virtual void set_delegate(std::shared_ptr<NotificationDelegate> delegate) = 0;
};

// Runs a closure on the main thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;

class RecordingNotificationCenter final : public NotificationCenter {
 public:
  struct AuthorizationAnswer {
    bool granted = true;
    std::optional<std::string> error;
  };

  void request_authorization(unsigned options, AuthorizationCompletion completion) override;
  void add_request(NotificationRequest request, DeliveryCompletion completion) override;
  void set_delegate(std::shared_ptr<NotificationDelegate> delegate) override;

  // How later authorisation requests are answered.
  void answer_authorization(AuthorizationAnswer answer);
  // Later requests are refused with `error` (none: accepted again).
  void refuse_delivery(std::optional<std::string> error);
  // Where user actions are delivered; until set, on the calling thread.
  void set_main_thread_poster(MainThreadPoster poster);
  // From now on also appends each accepted notification to `journal`, one
  // JSON line each (the form above); a line that cannot be written is
  // reported on standard error and the notification is still accepted.
  void journal_to(std::filesystem::path journal);

  [[nodiscard]] std::vector<unsigned> authorization_requests() const;
  // The notifications accepted so far, oldest first.
  [[nodiscard]] std::vector<NotificationRequest> delivered() const;
  [[nodiscard]] std::shared_ptr<NotificationDelegate> delegate() const;

  // The user clicks, or dismisses, the delivered notification `identifier`:
  // the delegate's did_receive runs on the main thread, and `done` after its
  // completion. False when no such notification or no delegate exists.
  bool click(std::string_view identifier, std::function<void()> done = {});
  bool dismiss(std::string_view identifier, std::function<void()> done = {});
  // The notification `identifier` arrives while the process is in front:
  // the delegate's will_present runs on the main thread and hands its
  // presentation options to `presented`.
  bool present_in_front(std::string_view identifier, std::function<void(unsigned)> presented);

 private:
  bool respond(std::string_view identifier, std::string_view action, std::function<void()> done);
  [[nodiscard]] std::optional<NotificationRequest> find(std::string_view identifier) const;

  mutable std::mutex mutex_;
  AuthorizationAnswer answer_;
  std::optional<std::string> delivery_error_;
  MainThreadPoster poster_;
  std::optional<std::filesystem::path> journal_;
  std::vector<unsigned> authorization_requests_;
  std::vector<NotificationRequest> delivered_;
  std::shared_ptr<NotificationDelegate> delegate_;
};

// One notification as a journal line, without the line feed.
[[nodiscard]] std::string notification_journal_line(const NotificationRequest& request);

// The process's notification centre (the stand-in, here), journaling to the
// file QV_NOTIFICATION_JOURNAL names when it is set and not empty.
[[nodiscard]] RecordingNotificationCenter& current_notification_center();

}  // namespace qv_platform::user_notifications
