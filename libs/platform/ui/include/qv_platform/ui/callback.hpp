#pragma once
// A callback a component raises and its user answers, with at most one
// handler.
//
//   Callback<std::string(std::string)> autocomplete_accept;
//   autocomplete_accept.set_handler([](std::string prompt) { return prompt + " "; });
//   std::string next = autocomplete_accept.call("fix");
//
// A new handler replaces the old one. With no handler, call() does nothing
// and answers R{} (false, "", 0). A handler that replaces or clears itself
// while it runs stays alive until it returns.

#include <functional>
#include <memory>
#include <utility>

namespace qv_platform::ui {

template <class Signature>
class Callback;

template <class R, class... Args>
class Callback<R(Args...)> {
 public:
  using Handler = std::function<R(Args...)>;

  Callback() = default;
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  void set_handler(Handler handler) {
    handler_ = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  }
  void clear_handler() { handler_ = nullptr; }
  [[nodiscard]] bool has_handler() const { return handler_ != nullptr; }

  R call(Args... args) const {
    // Held for the whole call: the handler may replace itself.
    const std::shared_ptr<const Handler> running = handler_;
    if (!running) {
      if constexpr (std::is_void_v<R>)
        return;
      else
        return R{};
    }
    return (*running)(std::forward<Args>(args)...);
  }

 private:
  std::shared_ptr<const Handler> handler_;
};

}  // namespace qv_platform::ui
