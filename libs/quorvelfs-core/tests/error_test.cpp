/*
 * Pins down the text forms of file system errors and the translation of system error numbers into
 * them. Each kind is checked for its name and message, then the Io kind, which carries an
 * underlying error, for its display and debug forms. The last test shows which error numbers get a
 * kind of their own and which stay wrapped in Io.
 */
#include "quorvelfs_core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace quorvelfs_core {
namespace {

TEST(FsError, EveryKindHasItsPositionNameAndText) {
  // Row order is enum order, since the loop casts each index to a kind. A new kind needs its row
  // at the matching position.
  const std::vector<std::pair<std::string, std::string>> expected = {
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
      {"Io", ""},
      {"Unsupported", "unsupported"},
      {"NotImplemented", "not implemented"},
      {"PathOutsideWorkspace", "path outside workspace"},
      {"ReadOnlyFilesystem", "read-only filesystem"},
      {"TooManySymlinks", "too many levels of symbolic links"},
      {"NameTooLong", "name too long"},
      {"CrossDeviceLink", "cross-device link"},
      {"ForwardingUnavailable", "forwarding unavailable"},
      {"FileTooLarge", "file too large"},
  };
  // Stops the test when a kind lacks a row, before any index is cast.
  ASSERT_EQ(expected.size(), kFsErrorKindCount);
  for (std::size_t position = 0; position < expected.size(); ++position) {
    const auto kind = static_cast<FsErrorKind>(position);
    const auto& [name, display] = expected[position];
    EXPECT_EQ(kind_name(kind), name);
    EXPECT_EQ(FsError(kind).debug(), name);
    // Io has no fixed message, because its text comes from the error it carries; its row is left
    // blank and the next test covers it.
    if (kind != FsErrorKind::Io) {
      EXPECT_EQ(FsError(kind).display(), display) << name;
    }
  }
}

TEST(FsError, IoDisplaysTheCarriedErrorWithNothingAppended) {
  const FsError custom = FsError::io(OsError::custom("disk on fire"));
  EXPECT_EQ(custom.display(), "io error: disk on fire");
  EXPECT_EQ(custom.debug(), "Io(Custom { message: \"disk on fire\" })");
  // The argument asks for the spread-out form, with four spaces per level and a comma after each
  // item.
  EXPECT_EQ(custom.debug(true), "Io(\n    Custom {\n        message: \"disk on fire\",\n    },\n)");
  // A message's line breaks and quotes stay escaped, so the form stays one line.
  EXPECT_EQ(FsError::io(OsError::custom("torn\n\"page\"")).debug(),
            R"(Io(Custom { message: "torn\n\"page\"" }))");

  const FsError os = FsError::io(OsError::from_errno(ENOENT));
  EXPECT_EQ(os.display(), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(os.debug(), "Io(Os { code: 2, message: \"No such file or directory\" })");
  // An assertion, not an expectation, because the next line dereferences the pointer.
  ASSERT_NE(os.os_error(), nullptr);
  EXPECT_EQ(os.os_error()->code, ENOENT);
  EXPECT_EQ(FsError(FsErrorKind::NotFound).os_error(), nullptr);
}

TEST(IoToFsError, MapsOnlyTheNamedErrorNumbers) {
  struct Case {
    int code;
    FsErrorKind kind;
  };
  // EPERM becomes AccessDenied just like EACCES, although OperationNotPermitted exists as a kind.
  // ENOENT and EEXIST stay Io even though NotFound and AlreadyExists exist.
  for (const Case& c :
       {Case{EMFILE, FsErrorKind::TooManyOpenFiles}, Case{ENFILE, FsErrorKind::TooManyOpenFiles},
        Case{EACCES, FsErrorKind::AccessDenied}, Case{EPERM, FsErrorKind::AccessDenied},
        Case{ENOSPC, FsErrorKind::NoSpace}, Case{ENOENT, FsErrorKind::Io},
        Case{EEXIST, FsErrorKind::Io}}) {
    const FsError error = io_to_fs_error(OsError::from_errno(c.code));
    EXPECT_EQ(error.kind(), c.kind) << c.code;
    // Only Io keeps the system error; for the other kinds the number is gone after the
    // translation.
    EXPECT_EQ(error.os_error() != nullptr, c.kind == FsErrorKind::Io) << c.code;
  }
  EXPECT_EQ(io_to_fs_error(OsError::custom("odd")), FsError::io(OsError::custom("odd")));
}

}  // namespace
}  // namespace quorvelfs_core
