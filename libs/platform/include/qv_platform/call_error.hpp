#pragma once
// What a failed host call reports: the call, the name or path it was given,
// and the error number, so that a message can say which file failed and why.

#include <expected>
#include <string>
#include <system_error>

namespace qv_platform {

struct CallError {
  std::string call;  // "openat", "fstatat", ...
  std::string path;  // the name or path the call was given; empty for a bare descriptor
  std::error_code code;

  // "openat x.log: No such file or directory (os error 2)", or
  // "fstat: Bad file descriptor (os error 9)".
  [[nodiscard]] std::string to_string() const;
};

template <class T>
using CallResult = std::expected<T, CallError>;

}  // namespace qv_platform
