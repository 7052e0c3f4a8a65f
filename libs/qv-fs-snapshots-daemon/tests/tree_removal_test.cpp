#include "qv_fs_snapshots_daemon/tree_removal.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/scoped_tmpfs.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "unanswered_flush_mount.hpp"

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
  const TreeRemovalRules as_its_owner{.owner = ::geteuid()};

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

  const auto removed = remove({.owner = kUser});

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

// An entry the host will not remove is left, with the directories around
// it, and named; the walk goes on with the rest instead of stopping there.
TEST_F(TreeRemovalTest, AnEntryTheHostWillNotRemoveIsLeftAndTheRestGoes) {
  fs::create_directory(tree_ / "a");
  // Names on both sides of it, whichever order the directory lists them in.
  for (const char* name : {"a/before", "a/stuck", "a/after", "top-file"})
    qv_testkit::write_file(tree_ / name, name);
  const auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  host->fail_next(qv_platform::HostCall::Unlinkat, EIO, "stuck");

  const auto removed = remove_tree_at(*host, scratch_fd_.get(), "tree", tree_);

  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(),
            "unlinkat \"" + (tree_ / "a/stuck").string() + "\": Input/output error (os error 5)");
  EXPECT_TRUE(fs::exists(tree_ / "a/stuck"));
  EXPECT_FALSE(fs::exists(tree_ / "a/before"));
  EXPECT_FALSE(fs::exists(tree_ / "a/after"));
  EXPECT_FALSE(fs::exists(tree_ / "top-file"));
}

// What a file system mounted in a tree is.
enum class MountedInTree : std::uint8_t {
  tmpfs,       // root may look into it, and could empty it
  users_fuse,  // the user's own FUSE mount, which refuses root even a look
};

struct MountInTree {
  std::string name;
  MountedInTree kind;
  std::string at;              // below the tree; "" for the tree's top itself
  std::optional<uid_t> owner;  // the removal's rules
};

void PrintTo(const MountInTree& row, std::ostream* out) {
  *out << row.name;
}

// A mount kept for one test; a tmpfs holds the file "inside".
struct HeldMountInTree {
  std::unique_ptr<qv_testkit::ScopedTmpfs> tmpfs;
  std::optional<peer_testing::UnansweredFlushMount> fuse;

  [[nodiscard]] bool mounted() const { return (tmpfs && tmpfs->mounted()) || fuse.has_value(); }
};

HeldMountInTree mount_in_tree(MountedInTree kind, const fs::path& point) {
  HeldMountInTree held;
  if (kind == MountedInTree::tmpfs) {
    held.tmpfs = std::make_unique<qv_testkit::ScopedTmpfs>(point, "mode=0755");
    if (held.tmpfs->mounted())
      qv_testkit::write_file(point / "inside", "the mount's");
  } else if (auto fuse = peer_testing::UnansweredFlushMount::start(point, kUser)) {
    held.fuse.emplace(*std::move(fuse));
  }
  return held;
}

class TreeRemovalMountTest : public TreeRemovalTest,
                             public ::testing::WithParamInterface<MountInTree> {};

// Whoever removes the tree, it ends at a mount: what is mounted stays whole
// and unlooked into, is named, and everything of the tree around it goes.
TEST_P(TreeRemovalMountTest, AMountIsLeftWholeAndNamedAndTheRestGoes) {
  QV_SKIP_UNLESS_ROOT();
  if (GetParam().kind == MountedInTree::users_fuse) {
    QV_SKIP_UNLESS_FUSE();
  }
  const fs::path point = GetParam().at.empty() ? tree_ : tree_ / GetParam().at;
  fs::create_directories(point);
  qv_testkit::write_file(tree_ / "top-file", "the user's");
  for (const fs::path& mine : {tree_, point.parent_path(), point, tree_ / "top-file"})
    ASSERT_EQ(::chown(mine.c_str(), kUser, kUser), 0) << mine;
  const HeldMountInTree mount = mount_in_tree(GetParam().kind, point);
  ASSERT_TRUE(mount.mounted()) << "cannot mount at " << point << ": " << std::strerror(errno);
  // Made after the mount, so that a walk stopped at the mount misses it.
  if (point != tree_)
    qv_testkit::write_file(point.parent_path() / "after-the-mount", "the user's");

  const auto removed = remove({.owner = GetParam().owner});

  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(),
            "openat \"" + point.string() + "\": Invalid cross-device link (os error 18)");
  if (mount.tmpfs) {
    EXPECT_EQ(qv_testkit::read_file(point / "inside"), "the mount's");
  }
  if (point != tree_) {
    EXPECT_FALSE(fs::exists(tree_ / "top-file"));
    EXPECT_FALSE(fs::exists(point.parent_path() / "after-the-mount"));
  }
}

const MountInTree kMountsInTree[] = {
    {"TmpfsInsideRemovedAsRoot", MountedInTree::tmpfs, "a/mnt", std::nullopt},
    {"TmpfsInsideRemovedAsItsUser", MountedInTree::tmpfs, "a/mnt", kUser},
    {"UsersFuseInsideRemovedAsRoot", MountedInTree::users_fuse, "a/mnt", std::nullopt},
    {"UsersFuseInsideRemovedAsItsUser", MountedInTree::users_fuse, "a/mnt", kUser},
    {"TmpfsOnTheTopRemovedAsRoot", MountedInTree::tmpfs, "", std::nullopt},
    {"UsersFuseOnTheTopRemovedAsRoot", MountedInTree::users_fuse, "", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Tree, TreeRemovalMountTest, ::testing::ValuesIn(kMountsInTree),
                         [](const auto& info) { return info.param.name; });

// How a mount comes to be on a directory after the walk looked at it and
// before it opens it.
enum class LateMount : std::uint8_t {
  told_by_the_host,  // the open fails with EXDEV, as it would at a mount
  real_tmpfs,        // a tmpfs is mounted there, which needs root
};

struct LateMountCase {
  std::string name;
  LateMount how;
};

void PrintTo(const LateMountCase& row, std::ostream* out) {
  *out << row.name;
}

class TreeRemovalLateMountTest : public TreeRemovalTest,
                                 public ::testing::WithParamInterface<LateMountCase> {};

// The look at an entry and its open are two steps a user may mount
// between. The open itself refuses to cross onto a mount, so what was
// mounted is never entered: the directory is left, with what lies in it,
// named, and the walk goes on with the rest.
TEST_P(TreeRemovalLateMountTest, AMountMadeAfterTheLookIsNotEnteredAndTheRestGoes) {
  const fs::path point = tree_ / "a/mnt";
  fs::create_directories(point);
  for (const char* name : {"a/mnt/underneath", "a/sibling", "top-file"})
    qv_testkit::write_file(tree_ / name, name);
  const auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  std::unique_ptr<qv_testkit::ScopedTmpfs> late;
  if (GetParam().how == LateMount::told_by_the_host) {
    host->fail_next(qv_platform::HostCall::Openat2, EXDEV, "mnt");
  } else {
    QV_SKIP_UNLESS_ROOT();
    host->act_before_next(qv_platform::HostCall::Openat2, "mnt", [&] {
      late = std::make_unique<qv_testkit::ScopedTmpfs>(point, "mode=0755");
      if (late->mounted())
        qv_testkit::write_file(point / "inside", "the mount's");
    });
  }

  const auto removed = remove_tree_at(*host, scratch_fd_.get(), "tree", tree_);

  if (late) {
    ASSERT_TRUE(late->mounted()) << "cannot mount at " << point;
  }
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(),
            "openat \"" + point.string() + "\": Invalid cross-device link (os error 18)");
  EXPECT_TRUE(fs::exists(point / (late ? "inside" : "underneath")));
  EXPECT_FALSE(fs::exists(tree_ / "a/sibling"));
  EXPECT_FALSE(fs::exists(tree_ / "top-file"));
}

const LateMountCase kLateMounts[] = {
    {"ToldByTheHost", LateMount::told_by_the_host},
    {"RealTmpfs", LateMount::real_tmpfs},
};
INSTANTIATE_TEST_SUITE_P(Tree, TreeRemovalLateMountTest, ::testing::ValuesIn(kLateMounts),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv_fs_snapshots_daemon
