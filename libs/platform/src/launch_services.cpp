/*
 * Extracts the scheme of a URL and provides an in-memory record of application registrations and
 * scheme handlers. Registrations are kept in call order and answered with a settable status;
 * lookups go from a URL to its scheme to the handler set for it. One mutex guards the
 * registrations, the status and the handlers, and results are returned as copies. Schemes are
 * lowercased both when stored and when looked up, so the two sides match.
 */
#include "qv_platform/launch_services.hpp"

#include <algorithm>

#include "qv_base/text.hpp"

namespace qv_platform::launch_services {
namespace {

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_letter(url.front()))
    return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  if (!std::ranges::all_of(scheme, is_scheme_char))
    return std::nullopt;
  const bool blank_or_control = std::ranges::any_of(url, [](char c) {
    // Without the cast, bytes from 0x80 up could be negative and pass for control characters. The
    // whole URL is checked, so "mailto:a b" is refused for its space.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
  if (blank_or_control)
    return std::nullopt;
  return qv_base::to_ascii_lower(scheme);
}

int RecordingLaunchServices::register_url(std::string_view bundle_url, bool update) {
  const std::scoped_lock lock(mutex_);
  // Recorded whatever the status is, so a registration answered with an error still shows up in
  // registrations().
  registrations_.push_back({std::string(bundle_url), update});
  return status_;
}

std::optional<std::string> RecordingLaunchServices::application_for_url(std::string_view url) {
  const auto scheme = url_scheme(url);
  if (!scheme)
    return std::nullopt;
  const std::scoped_lock lock(mutex_);
  const auto handler = handlers_.find(*scheme);
  if (handler == handlers_.end())
    return std::nullopt;
  return handler->second;
}

void RecordingLaunchServices::answer_registrations_with(int status) {
  const std::scoped_lock lock(mutex_);
  status_ = status;
}

void RecordingLaunchServices::set_scheme_handler(std::string_view scheme,
                                                 std::optional<std::string> application_url) {
  const std::scoped_lock lock(mutex_);
  // An absent application removes the handler; removing one that was never set does nothing.
  if (application_url)
    handlers_.insert_or_assign(qv_base::to_ascii_lower(scheme), *std::move(application_url));
  else
    handlers_.erase(qv_base::to_ascii_lower(scheme));
}

std::vector<RecordingLaunchServices::Registration> RecordingLaunchServices::registrations() const {
  const std::scoped_lock lock(mutex_);
  return registrations_;
}

RecordingLaunchServices& process_launch_services() {
  // Created on the first call, which the language makes thread-safe, and shared by the whole
  // process from then on.
  static RecordingLaunchServices services;
  return services;
}

}  // namespace qv_platform::launch_services
