#pragma once
// Host-call failures as logging errors.

#include <string_view>
#include <type_traits>

#include "qv_base/io_error.hpp"
#include "qv_logging/error.hpp"
#include "qv_platform/call_error.hpp"

namespace qv_logging {

// A system error naming the call and `shown_path` (the path a person
// recognises, rather than the name relative to a held directory):
// "openat /var/log/d/d.log: Permission denied (os error 13)".
[[nodiscard]] inline Error call_failure(const qv_platform::CallError& failure,
                                        std::string_view shown_path) {
  std::string message = failure.call;
  if (!shown_path.empty())
    message += " " + std::string(shown_path);
  return Error::system(failure.code, message + ": " + qv_base::os_error_text(failure.code));
}

// `result`, its failure turned into call_failure(…, shown_path).
template <class T>
[[nodiscard]] Result<T> at_path(qv_platform::CallResult<T> result, std::string_view shown_path) {
  if (!result)
    return std::unexpected(call_failure(result.error(), shown_path));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace qv_logging
