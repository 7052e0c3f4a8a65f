#pragma once
// The error of the UI layer's fallible calls. The message names the value,
// slot or index concerned, so it can be shown or logged as it is.

#include <string>

namespace qv_platform::ui {

struct UiError {
  enum class Kind {
    // A value from outside (a colour text, an index) is not acceptable.
    invalid_value,
    // The caller broke a rule of the component code (a slot that does not
    // exist); the window itself never asks such a thing.
    internal,
    // The host refused a call the toolkit needs (the message names it).
    platform,
  };

  Kind kind;
  std::string message;

  [[nodiscard]] static UiError invalid_value(std::string message) {
    return {Kind::invalid_value, std::move(message)};
  }
  [[nodiscard]] static UiError internal(std::string message) {
    return {Kind::internal, std::move(message)};
  }
  [[nodiscard]] static UiError platform(std::string message) {
    return {Kind::platform, std::move(message)};
  }

  friend bool operator==(const UiError&, const UiError&) = default;
};

}  // namespace qv_platform::ui
