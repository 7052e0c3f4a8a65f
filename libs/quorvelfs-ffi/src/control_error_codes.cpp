/*
 * Turns an engine error kind into the number a control response carries, by a linear search of a
 * fixed table with one fallback code.
 */
#include "quorvelfs_ffi/control_error_codes.hpp"

#include <algorithm>
#include <array>

namespace quorvelfs_ffi {
namespace {

using quorvelfs_core::FsErrorKind;

struct ControlCodeRow {
  FsErrorKind kind;
  std::uint32_t code;
};

constexpr std::uint32_t kOtherFailure = 5;

constexpr std::array<ControlCodeRow, 8> kControlCodes{{
    {FsErrorKind::NotFound, 2},
    {FsErrorKind::AlreadyExists, 17},
    {FsErrorKind::AccessDenied, 13},
    {FsErrorKind::OperationNotPermitted, 1},
    {FsErrorKind::InvalidArgument, 22},
    {FsErrorKind::Busy, 16},
    {FsErrorKind::NoSpace, 28},
    {FsErrorKind::Unsupported, 95},
}};

}  // namespace

std::uint32_t fs_error_to_control_code(FsErrorKind kind) {
  const auto* row = std::ranges::find(kControlCodes, kind, &ControlCodeRow::kind);
  // A kind without a row answers 5, so a newly added kind compiles without complaint but stays
  // indistinct until listed.
  return row == kControlCodes.end() ? kOtherFailure : row->code;
}

}  // namespace quorvelfs_ffi
