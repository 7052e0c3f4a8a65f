// Engine failures as the numbers the volume receives.

#include "quorvelfs_ffi/result_codes.hpp"
#include "ffi_test_support.hpp"

namespace quorvelfs_ffi::testing {
namespace {

using quorvelfs_core::FsErrorKind;

TEST(ResultCodeTest, EveryKindHasItsNumber) {
  // The expected numbers are literals, so a changed mapping fails here. Several kinds share 22,
  // which means a caller that receives 22 cannot tell which of them occurred.
  const std::pair<FsErrorKind, std::int32_t> rows[] = {
      {FsErrorKind::NotFound, 2},
      {FsErrorKind::AlreadyExists, 17},
      {FsErrorKind::AccessDenied, 13},
      {FsErrorKind::OperationNotPermitted, 1},
      {FsErrorKind::InvalidArgument, 22},
      {FsErrorKind::InvalidName, 22},
      {FsErrorKind::NotADirectory, 20},
      {FsErrorKind::IsADirectory, 21},
      {FsErrorKind::Busy, 16},
      {FsErrorKind::DirectoryNotEmpty, 66},
      {FsErrorKind::TooManyOpenFiles, 24},
      {FsErrorKind::BadFileDescriptor, 9},
      {FsErrorKind::NoSpace, 28},
      {FsErrorKind::Io, 22},
      {FsErrorKind::Unsupported, 95},
      {FsErrorKind::NotImplemented, 22},
      {FsErrorKind::PathOutsideWorkspace, 22},
      {FsErrorKind::ReadOnlyFilesystem, 30},
      {FsErrorKind::TooManySymlinks, 62},
      {FsErrorKind::NameTooLong, 63},
      {FsErrorKind::CrossDeviceLink, 22},
      {FsErrorKind::ForwardingUnavailable, 22},
      {FsErrorKind::FileTooLarge, 27},
  };
  // A kind added to the engine without a row here stops the build. The check compares counts, so a
  // new kind needs exactly one new row.
  static_assert(std::size(rows) == quorvelfs_core::kFsErrorKindCount);
  for (const auto& [kind, code] : rows)
    EXPECT_EQ(fs_error_to_qf_result(kind), code) << quorvelfs_core::kind_name(kind);
  // An I/O error that carries the system's number 5 still arrives as 22: the wrapped number is not
  // passed on.
  EXPECT_EQ(fs_error_to_qf_result(quorvelfs_core::FsError::io(quorvelfs_core::OsError{5, {}})), 22);
}

TEST_F(EngineTest, RealEngineFailuresArriveAsTheirNumbers) {
  ASSERT_EQ(qf_mkdir(handle_, kPid, "/dir", 0755), 0);
  ASSERT_EQ(qf_mknod(handle_, kPid, "/dir/file", 0100644, 0), 0);
  // The two links name each other, so following either one never reaches a file. The first is made
  // before the name it refers to exists.
  ASSERT_EQ(qf_symlink(handle_, kPid, "/loop-b", "/loop-a"), 0);
  ASSERT_EQ(qf_symlink(handle_, kPid, "/loop-a", "/loop-b"), 0);

  Record record;
  EXPECT_EQ(getattr("/missing", record), 2);
  EXPECT_EQ(qf_mkdir(handle_, kPid, "/dir", 0755), 17);
  // The parent exists but is a file, which gives 20 rather than the 2 of a missing name.
  EXPECT_EQ(qf_mkdir(handle_, kPid, "/dir/file/below", 0755), 20);
  EXPECT_EQ(qf_rmdir(handle_, kPid, "/dir"), 66);
  EXPECT_EQ(qf_set_mode(handle_, kPid, "/loop-a", 0600), 62);
  // The slash is not part of the name, which is 256 bytes long by itself.
  EXPECT_EQ(qf_mkdir(handle_, kPid, ("/" + std::string(256, 'n')).c_str(), 0755), 63);
}

}  // namespace
}  // namespace quorvelfs_ffi::testing
