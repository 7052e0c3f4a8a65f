/*
 * Posts user notifications and routes clicks on them to a link handler. install registers the
 * bundle and sets the delegate; post asks for authorization and adds its request from the
 * callback. The link travels inside the request's user_info, where did_receive finds it again
 * after a click. Both entry points do nothing useful outside an app bundle, and both take a
 * NotificationServices, so the process-wide services can be replaced.
 */
#include "qv_background/notifications.hpp"

#include <algorithm>
#include <memory>

#include "qv_background/diagnostic.hpp"
#include "qv_background/links.hpp"
#include "qv_platform/fskit/identifiers.hpp"

namespace qv_background::notifications {
namespace {

namespace un = qv_platform::user_notifications;

constexpr std::string_view kLinkKey = "link";

std::string new_identifier() {
  std::string text = qv_platform::fskit::Uuid::random().text();
  // Only ASCII letters change, whatever the locale: 'b' becomes 'B', while digits and hyphens stay
  // as they are.
  std::ranges::transform(text, text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

un::NotificationRequest request_for(std::string_view title, std::string_view body,
                                    const std::optional<std::string>& link) {
  un::NotificationRequest request{.identifier = new_identifier(), .content = {}};
  request.content.title = title;
  request.content.body = body;
  request.content.default_sound = true;
  // Without a link the key is absent, and did_receive then treats a click as having nothing to
  // open.
  if (link)
    request.content.user_info.emplace(kLinkKey, *link);
  return request;
}

}  // namespace

NotificationServices process_services() {
  return NotificationServices{
      .bundle = qv_platform::main_bundle().value_or(qv_platform::MainBundle{}),
      .center = &un::current_notification_center(),
      .launch_services = &qv_platform::launch_services::process_launch_services(),
      .diagnose = [](std::string_view line) { write_diagnostic(line); },
      .click_handler = &open_clicked_link,
  };
}

void install() {
  install(process_services());
}

void install(const NotificationServices& services) {
  // Checked before the notification center is touched. install says why notifications are off;
  // post returns silently in the same case, so the message is not repeated for each notification.
  if (!macos::bundled(services.bundle)) {
    services.diagnose(
        "qv-background is not running from Quorvel Background Process.app; notifications are off");
    return;
  }
  // A failed registration is reported but does not stop the delegate from being set.
  if (const int status = services.launch_services->register_url(services.bundle.url(), true);
      status != 0) {
    services.diagnose("qv-background could not register its bundle with Launch Services (" +
                      std::to_string(status) + ")");
  }
  services.center->set_delegate(
      std::make_shared<macos::NotificationDelegate>(services.click_handler));
}

void post(std::string_view title, std::string_view body, const std::optional<std::string>& link) {
  post(process_services(), title, body, link);
}

void post(const NotificationServices& services, std::string_view title, std::string_view body,
          const std::optional<std::string>& link) {
  if (!macos::bundled(services.bundle))
    return;
  auto* center = services.center;
  const auto diagnose = services.diagnose;
  // The request is built now and moved into the callback, because title and body are views that
  // may no longer be valid when the answer arrives. The center is captured as a plain pointer and
  // must still exist then.
  center->request_authorization(
      un::kAuthorizeAlert | un::kAuthorizeSound,
      [center, diagnose, request = request_for(title, body, link)](
          bool granted, const std::optional<std::string>& error) {
        if (!granted) {
          // A refusal can come without an error text; the settings wording then stands in for it.
          diagnose("qv-background notifications are not allowed: " +
                   error.value_or("turned off in System Settings"));
          return;
        }
        center->add_request(request, [diagnose](const std::optional<std::string>& failure) {
          if (failure)
            diagnose("qv-background could not post a notification: " + *failure);
        });
      });
}

namespace macos {

bool bundled() {
  return bundled(qv_platform::main_bundle().value_or(qv_platform::MainBundle{}));
}

bool bundled(const qv_platform::MainBundle& bundle) {
  // Both conditions are needed: an identifier alone does not show that the program sits in an .app
  // directory.
  return bundle.identifier.has_value() && bundle.path.string().ends_with(".app");
}

void NotificationDelegate::will_present(const un::NotificationRequest&,
                                        std::function<void(unsigned options)> completion) {
  // macOS shows no banner for a notification that arrives while its app is in the foreground
  // unless the delegate asks for one here.
  completion(un::kPresentBanner | un::kPresentList | un::kPresentSound);
}

void NotificationDelegate::did_receive(const un::NotificationResponse& response,
                                       std::function<void()> completion) {
  // Only a click on the notification itself opens the link; dismissing it or choosing another
  // action does not.
  if (response.action_identifier == un::kDefaultActionIdentifier) {
    const auto& info = response.request.content.user_info;
    const auto link = info.find(kLinkKey);
    if (link != info.end()) {
      if (const auto* text = std::get_if<std::string>(&link->second)) {
        if (click_handler_ != nullptr)
          click_handler_(*text);
      }
    }
  }
  // Reached on every path above, with or without a link, since the system waits for this call to
  // know the response was handled.
  completion();
}

}  // namespace macos

}  // namespace qv_background::notifications
