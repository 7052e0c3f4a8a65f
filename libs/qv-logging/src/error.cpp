#include "qv_logging/error.hpp"

namespace qv_logging {

Error Error::with_context(std::string line) && {
  context_.insert(context_.begin(), std::move(line));
  return std::move(*this);
}

std::string Error::to_string() const {
  std::string text;
  for (const std::string& line : context_)
    text += line + ": ";
  return text + message_;
}

}  // namespace qv_logging
