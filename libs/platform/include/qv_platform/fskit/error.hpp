#pragma once
// The error a volume or file system answers FSKit with: a domain, a code and
// a description, as the platform's error objects carry them. Every error the
// file-system layer makes here is a POSIX one (`error_for_posix`).

#include <cerrno>
#include <expected>
#include <iosfwd>
#include <string>

namespace qv_platform::fskit {

// The domain of the errors `error_for_posix` makes.
inline constexpr std::string_view kPosixErrorDomain = "posix";

// macOS names "no such attribute" ENOATTR; Linux reports the same condition
// for extended attributes as ENODATA.
inline constexpr int kNoAttribute = ENODATA;

struct FsError {
  std::string domain;
  int code = 0;
  std::string description;

  // Whether this is a POSIX error, whose `code` is an errno value.
  [[nodiscard]] bool is_posix() const { return domain == kPosixErrorDomain; }
  friend bool operator==(const FsError&, const FsError&) = default;
};

std::ostream& operator<<(std::ostream& out, const FsError& error);

// The error FSKit makes for a POSIX error number (fs_errorForPOSIXError);
// the description is the host's text for the number.
[[nodiscard]] FsError error_for_posix(int code);

template <class T>
using FsResult = std::expected<T, FsError>;

}  // namespace qv_platform::fskit
