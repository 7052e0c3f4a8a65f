#pragma once
// Host-call failures as logging errors.

#include <string_view>
#include <type_traits>

#include "qv_base/io_error.hpp"
#include "qv_logging/error.hpp"
#include "qv_platform/host_calls.hpp"

namespace qv_logging {

// A system error naming the call and `shown_path` (the path a person
// recognises, rather than the name relative to a held directory):
// "openat /var/log/d/d.log: Permission denied (os error 13)".
[[nodiscard]] inline Error host_failure(const qv_platform::HostError& failure,
                                        std::string_view shown_path) {
  std::string message(qv_platform::call_name(failure.call));
  if (!shown_path.empty())
    message += " " + std::string(shown_path);
  const std::error_code code(failure.code, std::generic_category());
  return Error::system(code, message + ": " + qv_base::os_error_text(code));
}

// `result`, its failure turned into host_failure(…, shown_path).
template <class T>
[[nodiscard]] Result<T> at_path(qv_platform::HostResult<T> result, std::string_view shown_path) {
  if (!result)
    return std::unexpected(host_failure(result.error(), shown_path));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace qv_logging
