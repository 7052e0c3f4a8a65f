#include "qv_fs_snapshots_daemon/tree_removal.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_fs_snapshots_daemon {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 4242;
constexpr uid_t kOtherUser = 4243;

// `levels` directories named "d", each inside the one before, below `dir`,
// made through descriptors (a path that long could not be named): the
// deepest, held open.
qv_base::UniqueFd chain_below(int dir, int levels, uid_t owner) {
  qv_base::UniqueFd current(::dup(dir));
  for (int level = 0; level < levels && current.valid(); ++level) {
    if (::mkdirat(current.get(), "d", 0755) != 0 ||
        ::fchownat(current.get(), "d", owner, owner, AT_SYMLINK_NOFOLLOW) != 0)
      return {};
    current = qv_base::UniqueFd(::openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return current;
}

// The soft limit on open descriptors lowered for the scope.
class DescriptorLimitFor {
 public:
  explicit DescriptorLimitFor(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  DescriptorLimitFor(const DescriptorLimitFor&) = delete;
  DescriptorLimitFor& operator=(const DescriptorLimitFor&) = delete;
  ~DescriptorLimitFor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Scratch space in memory: on a disk that discards freed blocks at once,
// removing 100,000 directories takes minutes.
qv_testkit::TempDir in_memory_scratch() {
  const qv_testkit::ScopedEnv in_memory("TMPDIR", "/dev/shm");
  return qv_testkit::TempDir("qv-tree-removal");
}

class TreeRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_fd_.valid());
    ASSERT_EQ(::mkdirat(scratch_fd_.get(), "tree", 0755), 0);
    tree_fd_ = qv_base::UniqueFd(::openat(scratch_fd_.get(), "tree", O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(tree_fd_.valid());
  }

  [[nodiscard]] qv_platform::HostResult<void> remove(const TreeRemovalRules& rules) {
    return remove_tree_at(*qv_platform::posix_host_calls(), scratch_fd_.get(), "tree", tree_,
                          rules);
  }

  qv_testkit::TempDir scratch_ = in_memory_scratch();
  qv_base::UniqueFd scratch_fd_{::open(scratch_.path().c_str(), O_RDONLY | O_DIRECTORY)};
  fs::path tree_ = scratch_.path() / "tree";
  qv_base::UniqueFd tree_fd_;
};

// Neither the stack nor the descriptors may grow with the depth: a walk
// that recursed, or held every level open, runs out of one or the other
// long before the bottom.
TEST_F(TreeRemovalTest, ATreeFarDeeperThanTheDescriptorLimitIsRemovedWhole) {
  constexpr int kLevels = 100'000;
  {
    const qv_base::UniqueFd bottom = chain_below(tree_fd_.get(), kLevels, ::geteuid());
    ASSERT_TRUE(bottom.valid()) << std::strerror(errno);
    ASSERT_EQ(::symlinkat("/", bottom.get(), "to-root"), 0);
    ASSERT_TRUE(
        qv_base::UniqueFd(::openat(bottom.get(), "file", O_CREAT | O_WRONLY, 0600)).valid());
  }
  tree_fd_.reset();
  const TreeRemovalRules as_its_owner{.owner = ::geteuid(), .same_device = true};

  const DescriptorLimitFor few(256);
  const auto removed = remove(as_its_owner);

  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
}

// What the user could not remove stays, deep down or not, and is named;
// everything else of the user's goes around it.
TEST_F(TreeRemovalTest, AnotherUsersDirectoryDeepDownIsKeptAndNamed) {
  QV_SKIP_UNLESS_ROOT();
  ASSERT_EQ(::fchown(tree_fd_.get(), kUser, kUser), 0);
  qv_testkit::write_file(tree_ / "top-file", "the user's");
  {
    const qv_base::UniqueFd bottom = chain_below(tree_fd_.get(), 150, kUser);
    ASSERT_TRUE(bottom.valid()) << std::strerror(errno);
    ASSERT_EQ(::mkdirat(bottom.get(), "theirs", 0700), 0);
    ASSERT_EQ(::fchownat(bottom.get(), "theirs", kOtherUser, kOtherUser, 0), 0);
    ASSERT_TRUE(
        qv_base::UniqueFd(::openat(bottom.get(), "theirs/file", O_CREAT | O_WRONLY, 0600)).valid());
    ASSERT_EQ(::mkdirat(bottom.get(), "mine", 0755), 0);
    ASSERT_EQ(::fchownat(bottom.get(), "mine", kUser, kUser, 0), 0);
  }

  const auto removed = remove({.owner = kUser, .same_device = true});

  ASSERT_FALSE(removed);
  const std::string text = removed.error().text();
  EXPECT_TRUE(text.starts_with("openat \"" + tree_.string() + "/")) << text;
  EXPECT_TRUE(text.ends_with("/theirs\": Operation not permitted (os error 1)")) << text;
  std::size_t theirs = 0;
  std::size_t mine = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree_)) {
    theirs += entry.path().filename() == "file" ? 1 : 0;
    mine += entry.path().filename() == "mine" || entry.path().filename() == "top-file" ? 1 : 0;
  }
  EXPECT_EQ(theirs, 1U) << "the other user's file stays";
  EXPECT_EQ(mine, 0U) << "the user's own entries go";
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon
