/*
 * Checks how IoError sorts errors into kinds and words them. Errors come either from an OS error
 * code through from_os(), which derives the kind and the numbered text, or from a kind and a
 * message given directly. at() then adds the failing call and its path, which lead the text while
 * the kind and OS code stay the same.
 */
#include "qv_base/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

namespace {

using qv_base::IoError;
using qv_base::IoErrorKind;

// Uses system_category because error codes compare equal only if both number and category match.
std::error_code os(int error_number) {
  return {error_number, std::system_category()};
}

TEST(IoError, OsErrorsAreClassifiedFromTheirNumber) {
  struct Case {
    int error_number;
    IoErrorKind kind;
    std::string_view kind_text;
  };
  // Two numbers may share a kind, as EACCES and EPERM do, and ECHILD shows the fallback to Other.
  const Case cases[] = {
      {ENOENT, IoErrorKind::NotFound, "not found"},
      {EACCES, IoErrorKind::PermissionDenied, "permission denied"},
      {EPERM, IoErrorKind::PermissionDenied, "permission denied"},
      {EINTR, IoErrorKind::Interrupted, "interrupted"},
      {EPIPE, IoErrorKind::BrokenPipe, "broken pipe"},
      {ECHILD, IoErrorKind::Other, "other"},
  };
  for (const Case& c : cases) {
    const IoError error = IoError::from_os(os(c.error_number));
    EXPECT_EQ(error.kind(), c.kind) << c.error_number;
    EXPECT_EQ(qv_base::io_error_kind_text(error.kind()), c.kind_text);
    // The exact code survives the sorting, so EACCES and EPERM can still be told apart although
    // their kinds are equal.
    EXPECT_EQ(error.os_error(), os(c.error_number));
  }
  // An error code of another category never passes for an errno value.
  EXPECT_EQ(qv_base::io_error_kind_of(std::make_error_code(std::future_errc::no_state)),
            IoErrorKind::Other);
}

TEST(IoError, TextOfAnOsErrorCarriesItsNumber) {
  EXPECT_EQ(IoError::from_os(os(ENOENT)).to_string(), "No such file or directory (os error 2)");
  EXPECT_EQ(qv_base::os_error_text(os(EACCES)), "Permission denied (os error 13)");
}

TEST(IoError, OwnErrorsShowTheirMessageAlone) {
  const IoError error(IoErrorKind::Other, "stdout reader disconnected");
  EXPECT_EQ(error.to_string(), "stdout reader disconnected");
  EXPECT_EQ(error.kind(), IoErrorKind::Other);
  // With no OS code behind the error, os_error() tests as false.
  EXPECT_FALSE(error.os_error());
  EXPECT_NE(error, IoError(IoErrorKind::Other, "stderr reader disconnected"));
}

TEST(IoError, AnErrorNamedWithItsCallAndPathSaysThemFirst) {
  const IoError plain = IoError::from_os(os(ENOENT));
  // Returns a new error and leaves plain as it was. The quote inside the path is escaped in the
  // text only; path() gives it back unescaped.
  const IoError named = plain.at("openat", "/etc/q/a\"b.toml");
  EXPECT_EQ(named.to_string(),
            R"(openat "/etc/q/a\"b.toml": No such file or directory (os error 2))");
  EXPECT_EQ(named.call(), "openat");
  EXPECT_EQ(named.path(), "/etc/q/a\"b.toml");
  EXPECT_EQ(named.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(named.os_error(), os(ENOENT));
  // The call and path count in comparison: the same OS error with and without them is unequal.
  EXPECT_NE(named, plain);

  // A call on a descriptor alone has no path to show.
  EXPECT_EQ(
      IoError(IoErrorKind::UnexpectedEof, "stream ended inside a frame").at("read", "").to_string(),
      "read: stream ended inside a frame");
}

}  // namespace
