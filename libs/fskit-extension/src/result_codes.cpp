#include "quorvelfs_fskit/result_codes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace quorvelfs_fskit {
namespace {

// The C interface's result codes, by their own numbers, and the host's
// errno for each. The numbers are the interface's, not the host's: 95 is
// its "unsupported" even where the host's ENOTSUP is another number.
constexpr std::array<std::pair<std::int32_t, int>, 19> kResultErrors = {{
    {1, EPERM},         {2, ENOENT},     {9, EBADF},    {13, EACCES}, {16, EBUSY},
    {17, EEXIST},       {18, EXDEV},     {20, ENOTDIR}, {21, EISDIR}, {22, EINVAL},
    {24, EMFILE},       {27, EFBIG},     {28, ENOSPC},  {30, EROFS},  {62, ELOOP},
    {63, ENAMETOOLONG}, {66, ENOTEMPTY}, {95, ENOTSUP}, {0, 0},
}};

}  // namespace

int posix_error_for_result(std::int32_t result) noexcept {
  const auto* found =
      std::ranges::find(kResultErrors, result, &std::pair<std::int32_t, int>::first);
  return found != kResultErrors.end() ? found->second : EIO;
}

std::optional<qv_platform::fskit::FsError> qf_result_to_fskit_error(std::int32_t result) {
  if (result == 0)
    return std::nullopt;
  return qv_platform::fskit::error_for_posix(posix_error_for_result(result));
}

qv_platform::fskit::FsError fskit_error_of(std::int32_t result) {
  return qf_result_to_fskit_error(result).value_or(qv_platform::fskit::error_for_posix(EIO));
}

}  // namespace quorvelfs_fskit
