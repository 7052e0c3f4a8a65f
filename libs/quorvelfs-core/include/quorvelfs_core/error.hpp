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
  // The message stands alone although `code` names the failure's kind.
  bool message_only = false;

  static OsError from_errno(int code) { return OsError{code, {}}; }
  static OsError custom(std::string message) { return OsError{0, std::move(message)}; }
  // A message of our own for a failure of a known kind (a lock held
  // elsewhere is EWOULDBLOCK), shown without the platform's text.
  static OsError custom_of_kind(int code, std::string message) {
    return OsError{code, std::move(message), true};
  }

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
  // A position or size past the largest file the storage keeps (EFBIG).
  FileTooLarge,
};

inline constexpr std::size_t kFsErrorKindCount = 23;

// The kind name as written in code, e.g. "NotFound".
[[nodiscard]] std::string_view kind_name(FsErrorKind kind);

// An error's kind (with the operating-system error of `Io`), and the path
// and host call it concerns where they are known. Two errors are equal when
// they are the same failure: the path and call they were reported at are
// context, not part of the failure.
class FsError {
 public:
  // Every kind but `Io` carries nothing, so a kind converts implicitly.
  FsError(FsErrorKind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static FsError io(OsError error);
  // A failed host call at its path: `Io` carrying the error number, or
  // `kind` where the caller gives that error number a kind of its own.
  static FsError host(int code, std::string_view call, std::string_view path,
                      FsErrorKind kind = FsErrorKind::Io);

  [[nodiscard]] FsErrorKind kind() const { return kind_; }
  // The carried error of an `Io` error; null for every other kind.
  [[nodiscard]] const OsError* os_error() const { return os_error_ ? &*os_error_ : nullptr; }
  // The path the error concerns: a volume path, or a host path when a host
  // call failed; empty when unknown.
  [[nodiscard]] const std::string& path() const { return path_; }
  // The host call that failed ("openat", ...); empty for the engine's own errors.
  [[nodiscard]] std::string_view host_call() const { return host_call_; }

  // Names the path the error concerns, unless it already names one.
  FsError& at(std::string_view path) &;
  FsError&& at(std::string_view path) &&;
  [[nodiscard]] FsError at(std::string_view path) const&;

  // Display form: "not found", ..., "io error: <os text>".
  [[nodiscard]] std::string display() const;
  // The display form followed by what the error concerns:
  // "not found: \"/a/b\"", "io error: ... (os error 13): lstat \"/x\"".
  [[nodiscard]] std::string message() const;
  // Debug form: the kind name; for `Io` followed by the carried error in
  // parentheses, laid out over several lines when `alternate` is set.
  [[nodiscard]] std::string debug(bool alternate = false) const;

  friend bool operator==(const FsError& a, const FsError& b) {
    return a.kind_ == b.kind_ && a.os_error_ == b.os_error_;
  }
  friend bool operator==(const FsError& error, FsErrorKind kind) { return error.kind_ == kind; }

 private:
  FsErrorKind kind_;
  std::optional<OsError> os_error_;
  std::string path_;
  std::string_view host_call_;  // a name with static storage
};

std::ostream& operator<<(std::ostream& out, const FsError& error);

template <class T>
using FsResult = std::expected<T, FsError>;

// Maps an operating-system error onto the engine's error kinds: too many open
// files, permission denied (EACCES and EPERM) and no space get their own
// kinds; everything else stays an `Io` error carrying the original.
[[nodiscard]] FsError io_to_fs_error(OsError error);

// `result`, with `path` named in its error unless the error already names
// a path of its own.
template <class T>
FsResult<T> naming(std::string_view path, FsResult<T> result) {
  if (!result)
    result.error().at(path);
  return result;
}

}  // namespace quorvelfs_core
