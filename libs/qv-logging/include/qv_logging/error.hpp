#pragma once
// The error of the logging library: a kind, and the chain of messages from
// the context lines callers added on the way out down to the innermost
// message.
//
//   return std::unexpected(Error::invalid_input("log directory /x was replaced"));
//   QV_TRY(in_context(open_lock(), "opening log lock /x/d.log.lock"));
//
//   error.to_string() == "opening log lock /x/d.log.lock: log directory /x was replaced"

#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "qv_base/error_chain.hpp"

namespace qv_logging {

enum class ErrorKind {
  system,             // a failed host call; code() holds its error number
  invalid_input,      // a record, name or file the library refuses
  invalid_data,       // a file of the wrong type where a log file belongs
  permission_denied,  // a link that someone else controls
  other,              // every other refusal
};

class Error {
 public:
  [[nodiscard]] static Error system(std::error_code code, std::string message) {
    return Error(ErrorKind::system, code, std::move(message));
  }
  [[nodiscard]] static Error invalid_input(std::string message) {
    return Error(ErrorKind::invalid_input, std::make_error_code(std::errc::invalid_argument),
                 std::move(message));
  }
  [[nodiscard]] static Error invalid_data(std::string message) {
    return Error(ErrorKind::invalid_data, std::make_error_code(std::errc::illegal_byte_sequence),
                 std::move(message));
  }
  [[nodiscard]] static Error permission_denied(std::string message) {
    return Error(ErrorKind::permission_denied, std::make_error_code(std::errc::permission_denied),
                 std::move(message));
  }
  [[nodiscard]] static Error other(std::string message) {
    return Error(ErrorKind::other, {}, std::move(message));
  }

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }
  // The system error number for ErrorKind::system; a matching generic code
  // for the other kinds (none for ErrorKind::other).
  [[nodiscard]] std::error_code code() const noexcept { return code_; }
  // The innermost message, without context.
  [[nodiscard]] const std::string& message() const noexcept { return chain_.chain().back(); }
  // The context lines, outermost first, then the message.
  [[nodiscard]] const qv_base::ErrorChain& chain() const noexcept { return chain_; }

  // Adds `line` as the new outermost context.
  [[nodiscard]] Error with_context(std::string line) &&;
  // The context lines and the message, joined with ": ".
  [[nodiscard]] std::string to_string() const { return chain_.with_causes(); }

 private:
  Error(ErrorKind kind, std::error_code code, std::string message)
      : kind_(kind), code_(code), chain_(std::move(message)) {}

  ErrorKind kind_;
  std::error_code code_;
  qv_base::ErrorChain chain_;
};

template <class T>
using Result = std::expected<T, Error>;

// `result`, with `line` added as context when it is a failure.
template <class T>
[[nodiscard]] Result<T> in_context(Result<T> result, std::string line) {
  if (!result)
    return std::unexpected(std::move(result).error().with_context(std::move(line)));
  return result;
}

}  // namespace qv_logging
