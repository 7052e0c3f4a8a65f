// An offloaded volume's bytes, moved to and from its image as the kernel
// would: rewrites in the middle, growth by truncate, and writes scattered
// out of order read back exactly, with zeros wherever nothing was written.
// And what either kind of volume tells statfs of its size and use.

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "qv_testkit/skip.hpp"
#include "served_volume.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

// A file on the mount, written and read with positioned calls.
class MountFile {
 public:
  explicit MountFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_.get(), 0) << path;
  }
  void write(std::uint64_t offset, const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
  }
  void truncate(std::uint64_t size) {
    ASSERT_EQ(::ftruncate(fd_.get(), static_cast<off_t>(size)), 0);
  }
  // The whole file, read past the kernel's cache of it.
  std::string contents() {
    (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    std::string bytes(1 << 20, '\0');
    const ssize_t got = ::pread(fd_.get(), bytes.data(), bytes.size(), 0);
    bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  qv_base::UniqueFd fd_;
};

class OffloadedMount : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_FUSE();
    volume_.emplace(VolumeKind::offloaded);
    ASSERT_TRUE(volume_->serving()) << volume_->output();
  }
  std::optional<ServedVolume> volume_;
};

TEST_F(OffloadedMount, ARewriteInTheMiddleAndAGrowthByTruncateReadBackExactly) {
  MountFile rewritten(volume_->mount_point() / "rewritten");
  std::string expected(10000, 'a');
  rewritten.write(0, expected);
  rewritten.write(4000, "MIDDLE");
  expected.replace(4000, 6, "MIDDLE");
  EXPECT_EQ(rewritten.contents(), expected);

  MountFile grown(volume_->mount_point() / "grown");
  grown.write(0, "abc");
  grown.truncate(20000);
  grown.write(9000, "far");
  std::string sparse(20000, '\0');
  sparse.replace(0, 3, "abc");
  sparse.replace(9000, 3, "far");
  EXPECT_EQ(grown.contents(), sparse);

  grown.truncate(2);
  grown.truncate(5000);
  EXPECT_EQ(grown.contents(), "ab" + std::string(4998, '\0'));
}

TEST_F(OffloadedMount, ScatteredWritesOutOfOrderMatchTheSameWritesInMemory) {
  std::mt19937 random(29);
  for (int file = 0; file < 8; ++file) {
    MountFile mounted(volume_->mount_point() / ("scattered-" + std::to_string(file)));
    std::string expected;
    for (int step = 0; step < 25; ++step) {
      const std::uint64_t offset = random() % 30000;
      const std::string bytes(1 + random() % 6000, static_cast<char>('A' + random() % 26));
      mounted.write(offset, bytes);
      if (expected.size() < offset + bytes.size())
        expected.resize(offset + bytes.size(), '\0');
      expected.replace(offset, bytes.size(), bytes);
    }
    EXPECT_EQ(mounted.contents(), expected) << "file " << file;
  }
}

// Size and use as df works them out: block counts times the fragment size.
struct SizeAndUse {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t available = 0;
};

SizeAndUse size_and_use(const fs::path& mount) {
  struct ::statvfs answer {};
  EXPECT_EQ(::statvfs(mount.c_str(), &answer), 0) << std::strerror(errno);
  return {answer.f_blocks * answer.f_frsize, (answer.f_blocks - answer.f_bfree) * answer.f_frsize,
          answer.f_bavail * answer.f_frsize};
}

class VolumeStatisticsMount : public ::testing::TestWithParam<VolumeKind> {};

// Both kinds report the image's size, and the bytes a written file takes,
// whether the engine keeps them in memory or places them on the image.
TEST_P(VolumeStatisticsMount, ReportTheImagesSizeAndTheBytesWritten) {
  QV_SKIP_UNLESS_FUSE();
  const ServedVolume volume(GetParam());
  ASSERT_TRUE(volume.serving()) << volume.output();
  constexpr std::uint64_t kImageSize = 1ULL << 30;  // the served volume's --size 1G
  constexpr std::uint64_t kWritten = 10ULL << 20;

  const SizeAndUse fresh = size_and_use(volume.mount_point());
  EXPECT_EQ(fresh.total, kImageSize);
  EXPECT_EQ(fresh.used, 0u);
  EXPECT_EQ(fresh.available, kImageSize);

  {
    MountFile file(volume.mount_point() / "ten-mebibytes");
    const std::string mebibyte(1 << 20, 'x');
    for (std::uint64_t offset = 0; offset < kWritten; offset += mebibyte.size())
      file.write(offset, mebibyte);
  }
  const SizeAndUse written = size_and_use(volume.mount_point());
  EXPECT_EQ(written.total, kImageSize);
  EXPECT_EQ(written.used, kWritten);
  EXPECT_EQ(written.available, kImageSize - kWritten);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VolumeStatisticsMount,
                         ::testing::Values(VolumeKind::in_memory, VolumeKind::offloaded),
                         [](const auto& info) { return kind_name(info.param); });

}  // namespace
}  // namespace quorvelfs_fskit::testing
