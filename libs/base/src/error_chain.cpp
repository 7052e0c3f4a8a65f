/*
 * Builds and prints a list of error messages kept outermost first: context() adds to the front,
 * causes follow behind.
 */
#include "qv_base/error_chain.hpp"

#include <ostream>

#include "qv_base/io_error.hpp"

namespace qv_base {

ErrorChain ErrorChain::from_os(std::string message, std::error_code cause) {
  return caused_by(std::move(message), os_error_text(cause));
}

ErrorChain ErrorChain::caused_by(std::string message, std::string cause) {
  ErrorChain failure(std::move(message));
  failure.chain_.push_back(std::move(cause));
  return failure;
}

// Leaves this chain as it was and copies it behind the new message.
ErrorChain ErrorChain::context(std::string message) const& {
  ErrorChain outer;
  outer.chain_.reserve(chain_.size() + 1);
  outer.chain_.push_back(std::move(message));
  outer.chain_.insert(outer.chain_.end(), chain_.begin(), chain_.end());
  return outer;
}

ErrorChain ErrorChain::context(std::string message) && {
  // The new message must go to index 0, since with_causes() reads from the front: "b: c" with
  // context "a" becomes "a: b: c".
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

std::string ErrorChain::with_causes() const {
  std::string text = chain_.front();
  for (std::size_t i = 1; i < chain_.size(); ++i)
    text += ": " + chain_[i];
  return text;
}

std::ostream& operator<<(std::ostream& out, const ErrorChain& error) {
  return out << error.with_causes();
}

}  // namespace qv_base
