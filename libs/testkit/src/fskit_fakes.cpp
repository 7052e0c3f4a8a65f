/*
 * An in-memory block device whose contents and read failure are set by the test, and which logs
 * the reads asked of it, all under one mutex.
 */
#include "qv_testkit/fskit_fakes.hpp"

#include <algorithm>

namespace qv_testkit {

void FakeBlockDevice::set_contents(std::string bytes) {
  const std::lock_guard lock(mutex_);
  contents_ = std::move(bytes);
}

void FakeBlockDevice::fail_reads(qv_platform::fskit::FsError error) {
  const std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}

qv_platform::fskit::FsResult<std::size_t> FakeBlockDevice::read(std::span<char> buffer,
                                                                std::uint64_t offset) {
  const std::lock_guard lock(mutex_);
  // Logged before the checks, so failed and out-of-range reads appear too, with the size asked
  // for.
  reads_.push_back({offset, buffer.size()});
  if (read_error_)
    return std::unexpected(*read_error_);
  if (offset >= contents_.size())
    return 0;
  // Reads run short at the end: with 10 bytes held, 4 asked for at offset 8 give 2. The check
  // above keeps the subtraction from wrapping.
  const std::size_t count = std::min<std::size_t>(buffer.size(), contents_.size() - offset);
  std::copy_n(contents_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
  return count;
}

std::vector<FakeBlockDevice::Read> FakeBlockDevice::reads() const {
  const std::lock_guard lock(mutex_);
  return reads_;
}

}  // namespace qv_testkit
