/*
 * Builds and prints error chains that run from the outermost message down to the root cause, so
 * new context goes in front and the joined text reads from the general to the specific.
 */
#include "qv_core/autostart/failure.hpp"

namespace qv_core::resident::autostart {

std::string os_error_text(std::error_code error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

Failure Failure::from_os(std::string message, std::error_code cause) {
  Failure failure(std::move(message));
  failure.chain_.push_back(os_error_text(cause));
  return failure;
}

Failure Failure::context(std::string message) const& {
  Failure outer;
  outer.chain_.reserve(chain_.size() + 1);
  outer.chain_.push_back(std::move(message));
  outer.chain_.insert(outer.chain_.end(), chain_.begin(), chain_.end());
  return outer;
}

std::string Failure::with_causes() const {
  // front() needs at least one entry, which from_os and context each push.
  std::string text = chain_.front();
  for (std::size_t i = 1; i < chain_.size(); ++i)
    text += ": " + chain_[i];
  return text;
}

}  // namespace qv_core::resident::autostart
