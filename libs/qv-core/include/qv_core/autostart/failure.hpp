#pragma once
// A failure of the login registration: a message with the chain of causes
// that led to it, outermost first ("write /home/u/.config/systemd/user/x",
// "Permission denied (os error 13)").

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qv_core::resident::autostart {

class Failure {
 public:
  explicit Failure(std::string message) { chain_.push_back(std::move(message)); }

  // `message` caused by an operating-system error, shown as
  // "<strerror> (os error <n>)".
  static Failure from_os(std::string message, std::error_code cause);

  // This failure as the cause of a new, outer `message`.
  [[nodiscard]] Failure context(std::string message) const&;

  // The outermost message alone.
  [[nodiscard]] const std::string& text() const noexcept { return chain_.front(); }
  // The messages outermost first, each cause introduced by ": ".
  [[nodiscard]] std::string with_causes() const;
  [[nodiscard]] const std::vector<std::string>& chain() const noexcept { return chain_; }

  friend bool operator==(const Failure&, const Failure&) = default;

 private:
  Failure() = default;
  std::vector<std::string> chain_;
};

// The display text of an operating-system error: "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(std::error_code error);

}  // namespace qv_core::resident::autostart
