#pragma once
// An I/O error as the system's messages carry it: either an error the
// operating system reported (an errno value) or one of our own with a kind and
// a text, such as "stdout reader did not finish before drain timeout".
//
//   IoError::from_os(std::error_code(ENOENT, std::system_category())).to_string()
//       == "No such file or directory (os error 2)"
//   IoError::from_os(...ENOENT...).kind() == IoErrorKind::NotFound
//   IoError(IoErrorKind::Other, "stdout reader disconnected").to_string()
//       == "stdout reader disconnected"
//
// An error that knows the call it came from and the path that call was given
// says so first, in the form the host-call door uses, so a reader can tell
// which file failed without a debugger:
//
//   IoError::from_os(...ENOENT...).at("openat", "/etc/q/config.toml").to_string()
//       == "openat \"/etc/q/config.toml\": No such file or directory (os error 2)"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qv_base {

// The broad class of an I/O error, so that callers can tell "the program does
// not exist" from "it could not be run" without comparing errno values.
enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  NotConnected,
  AddrInUse,
  AlreadyExists,
  WouldBlock,
  BrokenPipe,
  InvalidInput,
  TimedOut,
  Interrupted,
  OutOfMemory,
  InvalidData,    // a peer or file sent something that cannot be right
  UnexpectedEof,  // a stream ended inside a message
  WriteZero,      // a write accepted no byte
  Other,
};

// "not found", "permission denied", "interrupted", "other", ...
[[nodiscard]] std::string_view io_error_kind_text(IoErrorKind kind) noexcept;

// The kind of an operating-system error: ENOENT is NotFound, EACCES and EPERM
// are PermissionDenied, EINTR Interrupted, and so on; an errno without a
// class of its own, and any error of another category, is Other.
[[nodiscard]] IoErrorKind io_error_kind_of(std::error_code error) noexcept;

// "No such file or directory (os error 2)": the operating system's text of
// an errno value followed by its number.
[[nodiscard]] std::string os_error_text(std::error_code error);

class IoError {
 public:
  // An error the operating system reported; its kind follows from the code.
  [[nodiscard]] static IoError from_os(std::error_code error);
  // An error of our own.
  IoError(IoErrorKind kind, std::string message);

  [[nodiscard]] IoErrorKind kind() const noexcept { return kind_; }
  // The operating system's code, for errors it reported.
  [[nodiscard]] std::optional<std::error_code> os_error() const noexcept { return os_error_; }
  // The same error, named with the call that failed ("openat", "connect")
  // and the path it was given (empty for a call on a descriptor alone).
  [[nodiscard]] IoError at(std::string call, std::string path) const&;
  [[nodiscard]] IoError at(std::string call, std::string path) &&;
  // Empty until `at` names them.
  [[nodiscard]] const std::string& call() const noexcept { return call_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  // os_error_text() for an operating-system error, else the message; led by
  // `<call> "<path>": ` once `at` has named them.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const IoError&, const IoError&) = default;

 private:
  IoError(IoErrorKind kind, std::optional<std::error_code> os_error, std::string message);

  IoErrorKind kind_;
  std::optional<std::error_code> os_error_;
  std::string message_;
  std::string call_;
  std::string path_;
};

}  // namespace qv_base
