#pragma once
// The reply handler of one FSKit operation. FSKit hands every operation a
// handler and expects exactly one answer: a request answered twice, or
// never, leaves the kernel with a wrong or a hung request. Both are
// programming errors, so both end the process with a message naming the
// operation rather than go unnoticed.
//
//   void get_attributes(..., Reply<ItemAttributes> reply) {
//     reply(fetch(...));                 // a value or an FsError, once
//   }

#include <functional>
#include <string_view>
#include <utility>

#include "qv_platform/fskit/error.hpp"

namespace qv_platform::fskit {

namespace detail {
// Writes "reply handler of <operation> <problem>" to standard error and aborts.
[[noreturn]] void reply_contract_broken(std::string_view operation, std::string_view problem);
}  // namespace detail

template <class T>
class Reply {
 public:
  using Handler = std::move_only_function<void(FsResult<T>)>;

  // `operation` names the request in the message of a broken contract.
  Reply(std::string_view operation, Handler handler)
      : operation_(operation), handler_(std::move(handler)) {}
  Reply(Reply&& other) noexcept
      : operation_(other.operation_),
        handler_(std::move(other.handler_)),
        answered_(std::exchange(other.answered_, true)) {}
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (!answered_)
      detail::reply_contract_broken(operation_, "was never answered");
  }

  void operator()(FsResult<T> result) {
    if (answered_)
      detail::reply_contract_broken(operation_, "was answered twice");
    answered_ = true;
    handler_(std::move(result));
  }

  [[nodiscard]] std::string_view operation() const noexcept { return operation_; }

 private:
  std::string_view operation_;
  Handler handler_;
  bool answered_ = false;
};

}  // namespace qv_platform::fskit
