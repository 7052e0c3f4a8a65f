#include "qv_platform/user_notifications.hpp"

namespace qv_platform::user_notifications {

void RecordingNotificationCenter::request_authorization(unsigned options,
                                                        AuthorizationCompletion completion) {
  AuthorizationAnswer answer;
  {
    const std::scoped_lock lock(mutex_);
    authorization_requests_.push_back(options);
    answer = answer_;
  }
  completion(answer.granted, answer.error);
}

void RecordingNotificationCenter::add_request(NotificationRequest request,
                                              DeliveryCompletion completion) {
  std::optional<std::string> error;
  {
    const std::scoped_lock lock(mutex_);
    error = delivery_error_;
    if (!error)
      delivered_.push_back(std::move(request));
  }
  completion(error);
}

void RecordingNotificationCenter::set_delegate(std::shared_ptr<NotificationDelegate> delegate) {
  const std::scoped_lock lock(mutex_);
  delegate_ = std::move(delegate);
}

void RecordingNotificationCenter::answer_authorization(AuthorizationAnswer answer) {
  const std::scoped_lock lock(mutex_);
  answer_ = std::move(answer);
}

void RecordingNotificationCenter::refuse_delivery(std::optional<std::string> error) {
  const std::scoped_lock lock(mutex_);
  delivery_error_ = std::move(error);
}

void RecordingNotificationCenter::set_main_thread_poster(MainThreadPoster poster) {
  const std::scoped_lock lock(mutex_);
  poster_ = std::move(poster);
}

std::vector<unsigned> RecordingNotificationCenter::authorization_requests() const {
  const std::scoped_lock lock(mutex_);
  return authorization_requests_;
}

std::vector<NotificationRequest> RecordingNotificationCenter::delivered() const {
  const std::scoped_lock lock(mutex_);
  return delivered_;
}

std::shared_ptr<NotificationDelegate> RecordingNotificationCenter::delegate() const {
  const std::scoped_lock lock(mutex_);
  return delegate_;
}

std::optional<NotificationRequest> RecordingNotificationCenter::find(
    std::string_view identifier) const {
  for (const NotificationRequest& request : delivered_) {
    if (request.identifier == identifier)
      return request;
  }
  return std::nullopt;
}

bool RecordingNotificationCenter::respond(std::string_view identifier, std::string_view action,
                                          std::function<void()> done) {
  std::optional<NotificationRequest> request;
  std::shared_ptr<NotificationDelegate> delegate;
  MainThreadPoster poster;
  {
    const std::scoped_lock lock(mutex_);
    request = find(identifier);
    delegate = delegate_;
    poster = poster_;
  }
  if (!request || !delegate)
    return false;
  auto deliver = [delegate, response = NotificationResponse{std::string(action), *request},
                  done = std::move(done)] {
    delegate->did_receive(response, [&done] {
      if (done)
        done();
    });
  };
  if (poster)
    poster(std::move(deliver));
  else
    deliver();
  return true;
}

bool RecordingNotificationCenter::click(std::string_view identifier, std::function<void()> done) {
  return respond(identifier, kDefaultActionIdentifier, std::move(done));
}

bool RecordingNotificationCenter::dismiss(std::string_view identifier, std::function<void()> done) {
  return respond(identifier, kDismissActionIdentifier, std::move(done));
}

bool RecordingNotificationCenter::present_in_front(std::string_view identifier,
                                                   std::function<void(unsigned)> presented) {
  std::optional<NotificationRequest> request;
  std::shared_ptr<NotificationDelegate> delegate;
  MainThreadPoster poster;
  {
    const std::scoped_lock lock(mutex_);
    request = find(identifier);
    delegate = delegate_;
    poster = poster_;
  }
  if (!request || !delegate)
    return false;
  auto deliver = [delegate, request = *request, presented = std::move(presented)] {
    delegate->will_present(request, presented);
  };
  if (poster)
    poster(std::move(deliver));
  else
    deliver();
  return true;
}

RecordingNotificationCenter& current_notification_center() {
  static RecordingNotificationCenter center;
  return center;
}

}  // namespace qv_platform::user_notifications
