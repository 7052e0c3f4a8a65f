#pragma once
// The work a thread does for one outside request (a file-system request, say),
// marked so that what the work reads of the host once can serve the rest of
// it: a value read within the request was true at a moment of the request,
// which is all a second read in the same request could promise.
//
//   {
//     const qv_platform::RequestScope request;
//     serve(...);  // current_request_serial() names this request throughout
//   }

#include <cstdint>

namespace qv_platform {

// Gives the calling thread a request serial no other request had, until the
// scope ends; scopes nest, and the outer serial comes back after an inner one.
class RequestScope {
 public:
  RequestScope() noexcept;
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
  ~RequestScope();

 private:
  std::uint64_t previous_;
};

// The serial of the request the calling thread serves; 0 outside any.
[[nodiscard]] std::uint64_t current_request_serial() noexcept;

}  // namespace qv_platform
