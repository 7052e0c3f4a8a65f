/*
 * Prints errors as domain, code and description, and builds a POSIX-domain error from an errno
 * value, taking its text from the generic category.
 */
#include "qv_platform/fskit/error.hpp"

#include <ostream>
#include <system_error>

#include "qv_base/io_error.hpp"

namespace qv_platform::fskit {

std::ostream& operator<<(std::ostream& out, const FsError& error) {
  return out << error.domain << " error " << error.code << ": " << error.description;
}

FsError error_for_posix(int code) {
  return {std::string(kPosixErrorDomain), code,
          qv_base::os_error_text(std::error_code(code, std::generic_category()))};
}

}  // namespace qv_platform::fskit
