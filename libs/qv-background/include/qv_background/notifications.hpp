#pragma once
// User notifications of the background process, with a click that opens
// the notification's link. They work only when the process runs from its
// own application bundle; otherwise `install` says so once and every `post`
// is silently skipped.
//
//   notifications::install();                        // main thread, before the event loop
//   notifications::post("Quorvel needs your input", body, link);   // any thread

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qv_platform/launch_services.hpp"
#include "qv_platform/main_bundle.hpp"
#include "qv_platform/user_notifications.hpp"

namespace qv_background::notifications {

// Opens a clicked notification's link.
using OpenHandler = void (*)(std::string_view link);

// What notifications use of the system, so tests can hand in stand-ins of
// their own.
struct NotificationServices {
  qv_platform::MainBundle bundle;
  qv_platform::user_notifications::NotificationCenter* center = nullptr;
  qv_platform::launch_services::LaunchServices* launch_services = nullptr;
  std::function<void(std::string_view)> diagnose;
  // What a click on a notification with a link runs; none: nothing.
  OpenHandler click_handler = nullptr;
};

// This process's main bundle, notification centre and Launch Services, the
// diagnostic writer, and qv_background::open_clicked_link.
[[nodiscard]] NotificationServices process_services();

// Inside an application bundle: registers the bundle with Launch Services
// and makes a delegate holding the click handler the centre's delegate.
// Elsewhere: says once that notifications are off.
void install();
void install(const NotificationServices& services);

// Asks for authorisation (alert and sound) and, when granted, hands over a
// notification with the default sound, a fresh identifier and, with a link,
// the user information {"link": link}. Returns at once.
void post(std::string_view title, std::string_view body, const std::optional<std::string>& link);
void post(const NotificationServices& services, std::string_view title, std::string_view body,
          const std::optional<std::string>& link);

namespace macos {

// Whether the main bundle has an identifier and a path ending in ".app".
[[nodiscard]] bool bundled();
[[nodiscard]] bool bundled(const qv_platform::MainBundle& bundle);

// The centre's delegate: shows notifications that arrive while the process
// is in front as banners with sound, kept in the list; opens the "link" of
// a clicked notification through the click handler.
class NotificationDelegate final : public qv_platform::user_notifications::NotificationDelegate {
 public:
  explicit NotificationDelegate(OpenHandler click_handler) : click_handler_(click_handler) {}

  void will_present(const qv_platform::user_notifications::NotificationRequest& request,
                    std::function<void(unsigned options)> completion) override;
  void did_receive(const qv_platform::user_notifications::NotificationResponse& response,
                   std::function<void()> completion) override;

 private:
  OpenHandler click_handler_;
};

}  // namespace macos

}  // namespace qv_background::notifications
