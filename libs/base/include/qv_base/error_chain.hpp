#pragma once
// A failure told as a chain of messages, outermost first: what the program
// was doing, then what went wrong underneath it.
//
//   auto failure = ErrorChain::from_os("reading PID file /run/q/server.pid",
//                                      std::make_error_code(std::errc::permission_denied));
//   failure.text()          == "reading PID file /run/q/server.pid"
//   failure.with_causes()   == "reading PID file /run/q/server.pid: Permission denied (os error
//   13)"
//
// A caller that adds its own context wraps the chain with `context` (or
// leaves through QV_TRY_CONTEXT, qv_base/try.hpp), so the innermost cause is
// never lost on the way up. A one-message chain renders as that message
// alone, so a text that was passed up as a string reads the same as a chain.

#include <concepts>
#include <iosfwd>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv_base {

class ErrorChain {
 public:
  explicit ErrorChain(std::string message) { chain_.push_back(std::move(message)); }

  // `message` caused by an operating-system error, shown as
  // "<strerror> (os error <n>)" (os_error_text).
  [[nodiscard]] static ErrorChain from_os(std::string message, std::error_code cause);
  // `message` caused by a failure described by `cause`.
  [[nodiscard]] static ErrorChain caused_by(std::string message, std::string cause);

  // This failure as the cause of a new, outer `message`.
  [[nodiscard]] ErrorChain context(std::string message) const&;
  [[nodiscard]] ErrorChain context(std::string message) &&;

  // The outermost message alone.
  [[nodiscard]] const std::string& text() const noexcept { return chain_.front(); }
  // The messages outermost first, each cause introduced by ": ".
  [[nodiscard]] std::string with_causes() const;
  [[nodiscard]] const std::vector<std::string>& chain() const noexcept { return chain_; }

  friend bool operator==(const ErrorChain&, const ErrorChain&) = default;

 private:
  ErrorChain() = default;
  std::vector<std::string> chain_;
};

// with_causes(), so a failed test shows the whole chain.
std::ostream& operator<<(std::ostream& out, const ErrorChain& error);

// Any error as a chain: a chain as it is; a text as its one message; an error
// type by its own text, `to_string()` or `text()` (IoError, HostError, the
// modules' error types).
template <class Error>
[[nodiscard]] ErrorChain as_error_chain(Error&& error) {
  using Plain = std::remove_cvref_t<Error>;
  if constexpr (std::same_as<Plain, ErrorChain>) {
    return std::forward<Error>(error);
  } else if constexpr (std::convertible_to<Error, std::string>) {
    return ErrorChain(std::string(std::forward<Error>(error)));
  } else if constexpr (requires {
                         { error.to_string() } -> std::convertible_to<std::string>;
                       }) {
    return ErrorChain(std::string(error.to_string()));
  } else {
    static_assert(
        requires {
          { error.text() } -> std::convertible_to<std::string>;
        },
        "an error passed up as a chain needs to_string() or text()");
    return ErrorChain(std::string(error.text()));
  }
}

}  // namespace qv_base
