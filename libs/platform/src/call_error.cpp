/*
 * Words a failed call as its name, any path and the system's error text.
 */
#include "qv_platform/call_error.hpp"

#include "qv_base/io_error.hpp"

namespace qv_platform {

std::string CallError::to_string() const {
  std::string text = call;
  if (!path.empty())
    text += " " + path;
  return text + ": " + qv_base::os_error_text(code);
}

}  // namespace qv_platform
