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
// A caller that adds its own context wraps the chain with `context`, so the
// innermost cause is never lost on the way up.

#include <string>
#include <system_error>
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

}  // namespace qv_base
