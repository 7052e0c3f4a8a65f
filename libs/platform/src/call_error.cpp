#include "qv_platform/call_error.hpp"

namespace qv_platform {

std::string CallError::to_string() const {
  std::string text = call;
  if (!path.empty())
    text += " " + path;
  return text + ": " + code.message();
}

}  // namespace qv_platform
