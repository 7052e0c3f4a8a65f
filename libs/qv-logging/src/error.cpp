/*
 * Adds a line of context to an error it consumes.
 */
#include "qv_logging/error.hpp"

namespace qv_logging {

Error Error::with_context(std::string line) && {
  chain_ = chain_.context(std::move(line));
  return std::move(*this);
}

}  // namespace qv_logging
