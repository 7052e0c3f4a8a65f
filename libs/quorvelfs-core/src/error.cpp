/*
 * Builds the engine's errors and turns them into text. The static builders and `at` fill in the
 * kind, the OS error, the host call and the path, and the text methods only read them. `message`
 * is the full line: `display` followed by the call and the path. `debug` gives a structured form
 * that leaves both out. Names and display texts come from one table indexed by the kind.
 */
#include "quorvelfs_core/error.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "qv_base/quoted.hpp"

namespace quorvelfs_core {
namespace {

struct KindText {
  std::string_view name;
  std::string_view display;
};

// Rows are looked up by the numeric value of `FsErrorKind`, so they must stay in the order of its
// enumerators. A row left out would still compile and shift every text after it. The `Io` text
// ends in a separator because `display` appends the OS error's text to it.
constexpr std::array<KindText, kFsErrorKindCount> kKindTexts{{
    {"NotFound", "not found"},
    {"AlreadyExists", "already exists"},
    {"AccessDenied", "access denied"},
    {"OperationNotPermitted", "operation not permitted"},
    {"InvalidArgument", "invalid argument"},
    {"InvalidName", "name not allowed"},
    {"NotADirectory", "not a directory"},
    {"IsADirectory", "is a directory"},
    {"Busy", "busy"},
    {"DirectoryNotEmpty", "directory not empty"},
    {"TooManyOpenFiles", "too many open files"},
    {"BadFileDescriptor", "bad file descriptor"},
    {"NoSpace", "no space left"},
    {"Io", "io error: "},
    {"Unsupported", "unsupported"},
    {"NotImplemented", "not implemented"},
    {"PathOutsideWorkspace", "path outside workspace"},
    {"ReadOnlyFilesystem", "read-only filesystem"},
    {"TooManySymlinks", "too many levels of symbolic links"},
    {"NameTooLong", "name too long"},
    {"CrossDeviceLink", "cross-device link"},
    {"ForwardingUnavailable", "forwarding unavailable"},
    {"FileTooLarge", "file too large"},
}};

const KindText& texts_of(FsErrorKind kind) {
  return kKindTexts[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string OsError::text() const {
  // With no usable number the message stands alone, since `strerror` would describe something
  // unrelated.
  if (code == 0 || message_only)
    return message;
  std::string text = std::strerror(code);
  text += " (os error " + std::to_string(code) + ")";
  // Code 2 with the message "config" gives "config: No such file or directory (os error 2)".
  if (!message.empty())
    text = message + ": " + text;
  return text;
}

std::string_view kind_name(FsErrorKind kind) {
  return texts_of(kind).name;
}

FsError FsError::io(OsError error) {
  FsError result(FsErrorKind::Io);
  result.os_error_ = std::move(error);
  return result;
}

FsError FsError::host(int code, std::string_view call, std::string_view path, FsErrorKind kind) {
  // Only an `Io` error keeps the number. Any other kind drops it, so `with_kinds` can no longer
  // remap such an error.
  FsError result = kind == FsErrorKind::Io ? io(OsError::from_errno(code)) : FsError(kind);
  result.host_call_ = call;
  result.path_ = path;
  return result;
}

FsError& FsError::at(std::string_view path) & {
  // The first path set wins: a caller further out may call `at` with its own path without hiding
  // the more exact one.
  if (path_.empty())
    path_ = path;
  return *this;
}

FsError&& FsError::at(std::string_view path) && {
  return std::move(at(path));
}

FsError FsError::at(std::string_view path) const& {
  // A const error can't be changed in place, so the path goes into a copy.
  FsError copy = *this;
  return std::move(copy.at(path));
}

std::string FsError::message() const {
  std::string text = display();
  // Without a path the call is left out too. With both, a `NotFound` from `openat` reads "not
  // found: openat " and then the quoted path.
  if (path_.empty())
    return text;
  text += ": ";
  if (!host_call_.empty()) {
    text += host_call_;
    text += ' ';
  }
  return text + qv_base::quoted(path_);
}

std::string FsError::display() const {
  std::string text(texts_of(kind_).display);
  if (os_error_)
    text += os_error_->text();
  return text;
}

std::string FsError::debug(bool alternate) const {
  std::string text(kind_name(kind_));
  if (!os_error_)
    return text;
  const OsError& os = *os_error_;
  // The same test as in `OsError::text`, so both forms agree on when the number counts.
  if (os.code == 0 || os.message_only) {
    return alternate ? text + "(\n    Custom {\n        message: " + qv_base::quoted(os.message) +
                           ",\n    },\n)"
                     : text + "(Custom { message: " + qv_base::quoted(os.message) + " })";
  }
  const std::string code = std::to_string(os.code);
  const std::string description = qv_base::quoted(std::strerror(os.code));
  return alternate ? text + "(\n    Os {\n        code: " + code +
                         ",\n        message: " + description + ",\n    },\n)"
                   : text + "(Os { code: " + code + ", message: " + description + " })";
}

std::ostream& operator<<(std::ostream& out, const FsError& error) {
  return out << error.message();
}

FsError io_to_fs_error(OsError error) {
  // The mapped numbers become a bare kind and lose their code and message; only the default keeps
  // the whole OS error.
  switch (error.code) {
    case ENFILE:
    case EMFILE:
      return FsErrorKind::TooManyOpenFiles;
    case EACCES:
    case EPERM:
      return FsErrorKind::AccessDenied;
    case ENOSPC:
      return FsErrorKind::NoSpace;
    default:
      return FsError::io(std::move(error));
  }
}

}  // namespace quorvelfs_core
