#include "quorvelfs_ffi/result_codes.hpp"

#include <array>

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::FsErrorKind;

struct ResultRow {
  FsErrorKind kind;
  std::int32_t code;
};

// In the order of FsErrorKind. A name too long is 63, the number the volume
// reports as ENAMETOOLONG; an invalid name is 22; a file too large is 27,
// EFBIG on every host.
constexpr std::array<ResultRow, quorvelfs_core::kFsErrorKindCount> kResultTable{{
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
}};

constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kResultTable.size(); ++i) {
    if (static_cast<std::size_t>(kResultTable[i].kind) != i)
      return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "the result table is indexed by FsErrorKind");

}  // namespace

std::int32_t fs_error_to_qf_result(FsErrorKind kind) {
  return kResultTable[static_cast<std::size_t>(kind)].code;
}

}  // namespace quorvelfs_ffi
