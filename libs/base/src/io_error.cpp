/*
 * Describes I/O failures by a portable kind, an optional OS error code and a message, plus the
 * call and path they arose from. Lookup tables map errno values to kinds and kinds to text.
 * from_os() classifies a code, at() attaches the place, and to_string() joins the parts into one
 * line.
 */
#include "qv_base/io_error.hpp"

#include <array>
#include <cerrno>
#include <utility>

#include "qv_base/quoted.hpp"

namespace qv_base {
namespace {

struct KindText {
  IoErrorKind kind;
  std::string_view text;
};

// In the order of IoErrorKind.
constexpr std::array<KindText, 17> kKindTexts{{
    {IoErrorKind::NotFound, "not found"},
    {IoErrorKind::PermissionDenied, "permission denied"},
    {IoErrorKind::ConnectionRefused, "connection refused"},
    {IoErrorKind::ConnectionReset, "connection reset"},
    {IoErrorKind::NotConnected, "not connected"},
    {IoErrorKind::AddrInUse, "address in use"},
    {IoErrorKind::AlreadyExists, "entity already exists"},
    {IoErrorKind::WouldBlock, "operation would block"},
    {IoErrorKind::BrokenPipe, "broken pipe"},
    {IoErrorKind::InvalidInput, "invalid input parameter"},
    {IoErrorKind::TimedOut, "timed out"},
    {IoErrorKind::Interrupted, "interrupted"},
    {IoErrorKind::OutOfMemory, "out of memory"},
    {IoErrorKind::InvalidData, "invalid data"},
    {IoErrorKind::UnexpectedEof, "unexpected end of file"},
    {IoErrorKind::WriteZero, "write zero"},
    {IoErrorKind::Other, "other"},
}};

struct ErrnoKind {
  int error_number;
  IoErrorKind kind;
};

// Searched from the front, so the first match wins. EAGAIN and EWOULDBLOCK are the same number on
// some platforms; both map to WouldBlock, which makes the duplicate harmless.
constexpr std::array<ErrnoKind, 15> kErrnoKinds{{
    {ENOENT, IoErrorKind::NotFound},
    {EACCES, IoErrorKind::PermissionDenied},
    {EPERM, IoErrorKind::PermissionDenied},
    {ECONNREFUSED, IoErrorKind::ConnectionRefused},
    {ECONNRESET, IoErrorKind::ConnectionReset},
    {ENOTCONN, IoErrorKind::NotConnected},
    {EADDRINUSE, IoErrorKind::AddrInUse},
    {EEXIST, IoErrorKind::AlreadyExists},
    {EAGAIN, IoErrorKind::WouldBlock},
    {EWOULDBLOCK, IoErrorKind::WouldBlock},
    {EPIPE, IoErrorKind::BrokenPipe},
    {EINVAL, IoErrorKind::InvalidInput},
    {ETIMEDOUT, IoErrorKind::TimedOut},
    {EINTR, IoErrorKind::Interrupted},
    {ENOMEM, IoErrorKind::OutOfMemory},
}};

}  // namespace

std::string_view io_error_kind_text(IoErrorKind kind) noexcept {
  // The enum value is used directly as the index, so kKindTexts must keep the order of IoErrorKind
  // and have an entry for each value passed in.
  return kKindTexts[static_cast<std::size_t>(kind)].text;
}

IoErrorKind io_error_kind_of(std::error_code error) noexcept {
  // Numbers of another category are not errno values: a 2 there must not be taken for ENOENT.
  if (error.category() != std::system_category() && error.category() != std::generic_category())
    return IoErrorKind::Other;
  for (const ErrnoKind& entry : kErrnoKinds) {
    if (entry.error_number == error.value())
      return entry.kind;
  }
  return IoErrorKind::Other;
}

// ENOENT gives "No such file or directory (os error 2)" on Linux.
std::string os_error_text(std::error_code error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

IoError::IoError(IoErrorKind kind, std::optional<std::error_code> os_error, std::string message)
    : kind_(kind), os_error_(os_error), message_(std::move(message)) {}

IoError::IoError(IoErrorKind kind, std::string message)
    : IoError(kind, std::nullopt, std::move(message)) {}

IoError IoError::from_os(std::error_code error) {
  // The message stays empty because to_string() uses the code whenever there is one.
  return IoError(io_error_kind_of(error), error, {});
}

IoError IoError::at(std::string call, std::string path) const& {
  // Works on a copy, which makes the call below pick the rvalue overload instead of this one
  // again.
  return IoError(*this).at(std::move(call), std::move(path));
}

IoError IoError::at(std::string call, std::string path) && {
  // A second at() replaces the earlier call and path; they do not accumulate.
  call_ = std::move(call);
  path_ = std::move(path);
  return std::move(*this);
}

// A path is shown only together with a call, as in: open "a.txt": No such file or directory (os
// error 2).
std::string IoError::to_string() const {
  std::string text;
  if (!call_.empty()) {
    text = call_;
    if (!path_.empty())
      text += " " + qv_base::quoted(path_);
    text += ": ";
  }
  text += os_error_ ? os_error_text(*os_error_) : message_;
  return text;
}

}  // namespace qv_base
