/*
 * Renders an Error as message text; a path is quoted because it was refused for holding control
 * characters, which should not reach the message raw.
 */
#include "qv_sandbox_macos/error.hpp"

#include "qv_base/quoted.hpp"

namespace qv_sandbox_macos::macos {

std::string Error::display() const {
  switch (kind_) {
    case Kind::InvalidPath:
      return "invalid sandbox path: " + qv_base::quoted(detail_);
    case Kind::InvalidProfile:
      return "invalid profile string";
    case Kind::SandboxInit:
      return "sandbox_init failed: " + detail_;
  }
  return {};
}

}  // namespace qv_sandbox_macos::macos
