/*
 * Keeps notification requests in memory, answers authorization and delivery with preset results,
 * and plays user responses back to a delegate. add_request stores a request; respond and
 * present_in_front later look it up by identifier and hand it to the delegate, through the poster
 * if one is set, else directly on the calling thread. The shared state sits behind mutex_, and
 * completions, poster and delegate are called after the lock is released, so they can call back
 * into the center. Accepted requests can also be appended to a journal file.
 */
#include "qv_platform/user_notifications.hpp"

#include <fcntl.h>

#include <cstdlib>

#include "qv_json/value.hpp"
#include "qv_json/write.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_platform/standard_error.hpp"

namespace qv_platform::user_notifications {
namespace {

qv_json::Value user_info_json(const NotificationContent& content) {
  qv_json::Value info = qv_json::Value::object();
  for (const auto& [key, value] : content.user_info) {
    // The visit unpacks the variant, so the JSON value is built from the type actually held.
    info.as_object().push_back(
        {key, std::visit([](const auto& held) { return qv_json::Value(held); }, value)});
  }
  return info;
}

// Opened for each line: the journal is written a few times in a process's
// life, and a file removed or replaced meanwhile is simply made again.
void append_to_journal(const std::filesystem::path& journal, const NotificationRequest& request) {
  HostCalls& host = *posix_host_calls();
  auto file = host.open(journal, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A failed open is carried over into written, so both kinds of failure share the report below.
  auto written = file ? host.write_all(file->get(), notification_journal_line(request) + "\n")
                      : HostResult<void>(std::unexpected(file.error()));
  // The failure goes no further than standard error: add_request does not learn of it and still
  // counts the request as delivered.
  if (!written) {
    (void)write_standard_error("qv_platform notification journal: " + written.error().text() +
                               "\n");
  }
}

}  // namespace

std::string notification_journal_line(const NotificationRequest& request) {
  qv_json::Value line = qv_json::Value::object();
  auto& members = line.as_object();
  members.push_back({"identifier", request.identifier});
  members.push_back({"title", request.content.title});
  members.push_back({"body", request.content.body});
  members.push_back({"sound", request.content.default_sound});
  members.push_back({"user_info", user_info_json(request.content)});
  return qv_json::to_compact(line);
}

void RecordingNotificationCenter::request_authorization(unsigned options,
                                                        AuthorizationCompletion completion) {
  AuthorizationAnswer answer;
  {
    const std::scoped_lock lock(mutex_);
    // Logged whatever the answer will be, so refused requests show up in authorization_requests()
    // too.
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
    // A preset error rejects the request: it reaches neither the journal nor delivered_, and
    // completion gets the error text.
    error = delivery_error_;
    if (!error) {
      // Under the lock, so that lines follow the order of delivered().
      if (journal_)
        append_to_journal(*journal_, request);
      // Moved last, because the journal line above still reads the request.
      delivered_.push_back(std::move(request));
    }
  }
  completion(error);
}

void RecordingNotificationCenter::set_delegate(std::shared_ptr<NotificationDelegate> delegate) {
  const std::scoped_lock lock(mutex_);
  delegate_ = std::move(delegate);
}

void RecordingNotificationCenter::journal_to(std::filesystem::path journal) {
  const std::scoped_lock lock(mutex_);
  journal_ = std::move(journal);
}

void RecordingNotificationCenter::answer_authorization(AuthorizationAnswer answer) {
  const std::scoped_lock lock(mutex_);
  answer_ = std::move(answer);
}

// An empty value lets later deliveries succeed again.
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

// Takes no lock itself; respond and present_in_front call it with mutex_ held. If an identifier
// was delivered twice, the earlier request is returned, as a copy.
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
  // False means that neither the delegate nor done was called. True with a poster set means just
  // that the call was handed over, and it may not have run yet.
  if (!request || !delegate)
    return false;
  // The closure holds its own copy of the response and a share of the delegate, since a poster may
  // run it after this method has returned or the delegate has been replaced.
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
  // Owns what it uses, for the same reason as in respond.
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
  // The initializer runs once, on the first call, even with several threads. The journal variable
  // is read then, so later changes to the environment have no effect.
  static RecordingNotificationCenter& center = []() -> RecordingNotificationCenter& {
    static RecordingNotificationCenter made;
    const char* journal = std::getenv(std::string(kNotificationJournalVariable).c_str());
    // An empty variable counts as unset, leaving the center without a journal.
    if (journal != nullptr && *journal != '\0')
      made.journal_to(journal);
    return made;
  }();
  return center;
}

}  // namespace qv_platform::user_notifications
