#pragma once
// The one error type of the file-system engine and its storage.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelfs_core {

// An operating-system error carried by `FsError::Io`: an error number, or a
// plain message for failures that have none (code 0).
struct OsError {
  int code = 0;
  std::string message;

  static OsError from_errno(int code) { return OsError{code, {}}; }
  // The error of the calling thread's last failed system call.
  static OsError last();
  static OsError custom(std::string message) { return OsError{0, std::move(message)}; }

  // The platform's own text, e.g. "No such file or directory (os error 2)".
  [[nodiscard]] std::string text() const;
  friend bool operator==(const OsError&, const OsError&) = default;
};

// Declaration order is significant: the C interface maps the first nineteen
// kinds by position.
enum class FsErrorKind : std::uint8_t {
  NotFound,
  AlreadyExists,
  AccessDenied,
  OperationNotPermitted,
  InvalidArgument,
  InvalidName,
  NotADirectory,
  IsADirectory,
  Busy,
  DirectoryNotEmpty,
  TooManyOpenFiles,
  BadFileDescriptor,
  NoSpace,
  Io,
  Unsupported,
  NotImplemented,
  PathOutsideWorkspace,
  ReadOnlyFilesystem,
  TooManySymlinks,
  NameTooLong,
  CrossDeviceLink,
  ForwardingUnavailable,
};

inline constexpr std::size_t kFsErrorKindCount = 22;

// The kind name as written in code, e.g. "NotFound".
[[nodiscard]] std::string_view kind_name(FsErrorKind kind);

class FsError {
 public:
  // Every kind but `Io` carries nothing, so a kind converts implicitly.
  FsError(FsErrorKind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static FsError io(OsError error);

  [[nodiscard]] FsErrorKind kind() const { return kind_; }
  // The carried error of an `Io` error; null for every other kind.
  [[nodiscard]] const OsError* os_error() const { return os_error_ ? &*os_error_ : nullptr; }

  // Display form: "not found", ..., "io error: <os text>".
  [[nodiscard]] std::string display() const;
  // Debug form: the kind name; for `Io` followed by the carried error in
  // parentheses, laid out over several lines when `alternate` is set.
  [[nodiscard]] std::string debug(bool alternate = false) const;

  friend bool operator==(const FsError&, const FsError&) = default;
  friend bool operator==(const FsError& error, FsErrorKind kind) { return error.kind_ == kind; }

 private:
  FsErrorKind kind_;
  std::optional<OsError> os_error_;
};

std::ostream& operator<<(std::ostream& out, const FsError& error);

template <class T>
using FsResult = std::expected<T, FsError>;

// Maps an operating-system error onto the engine's error kinds: too many open
// files, permission denied (EACCES and EPERM) and no space get their own
// kinds; everything else stays an `Io` error carrying the original.
[[nodiscard]] FsError io_to_fs_error(OsError error);

// Shorthand for the failed system call just made.
[[nodiscard]] inline FsError last_os_fs_error() {
  return io_to_fs_error(OsError::last());
}

}  // namespace quorvelfs_core
