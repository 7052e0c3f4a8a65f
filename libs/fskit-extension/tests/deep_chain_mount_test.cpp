// Directories of the root's own tree served through a real FUSE mount
// reach the engine by their node, listings included, so a request deep in
// a chain costs what one near the root does: the engine's calls are
// counted, and what a request by node finds is checked where a path and a
// node could part ways (an ancestor renamed, a held directory removed and remade, a
// branch sharing the tree's nodes, a snapshot taken before).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mounted_volume.hpp"
#include "quorvelfs_ffi/engine_registry.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/skip.hpp"

namespace quorvelfs_fskit::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kDeepChainLevels = 40;

fs::path deep_chain_below(const fs::path& top, int levels) {
  fs::path chain = top;
  for (int level = 0; level < levels; ++level)
    chain /= "level" + std::to_string(level);
  return chain;
}

bool deep_chain_command(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

TEST(MountedDeepChains, AChainIsMadeLookedUpAndRemovedByNodeAlone) {
  QV_SKIP_UNLESS_FUSE();
  MountedVolume mounted(256);
  const fs::path chain = deep_chain_below(mounted.mount_point() / "top", kDeepChainLevels);
  ScriptedCoreCalls& core = mounted.core();
  core.clear_calls();

  ASSERT_TRUE(deep_chain_command("mkdir -p '" + chain.string() + "'"));
  EXPECT_TRUE(fs::is_directory(chain));
  EXPECT_TRUE(core.calls_of(Call::mkdir).empty());
  EXPECT_EQ(core.calls_of(Call::mkdir_in).size(), std::size_t{kDeepChainLevels + 1});
  EXPECT_FALSE(core.calls_of(Call::getattr_in).empty());
  // Attributes of the chain's directories are read by node too: a path
  // read names the root at most.
  for (const RecordedCall& read : core.calls_of(Call::getattr))
    EXPECT_EQ(read.path, "/");

  // Each directory of the chain is listed by its node.
  core.clear_calls();
  ASSERT_TRUE(deep_chain_command("find '" + (mounted.mount_point() / "top").string() +
                                 "' -name nothing-is-called-this"));
  EXPECT_TRUE(core.calls_of(Call::readdir_entries).empty());
  EXPECT_GE(core.calls_of(Call::readdir_entries_in).size(), std::size_t{kDeepChainLevels + 1});

  core.clear_calls();
  ASSERT_TRUE(deep_chain_command("rm -rf '" + (mounted.mount_point() / "top").string() + "'"));
  EXPECT_FALSE(fs::exists(mounted.mount_point() / "top"));
  EXPECT_TRUE(core.calls_of(Call::rmdir).empty());
  EXPECT_EQ(core.calls_of(Call::rmdir_in).size(), std::size_t{kDeepChainLevels + 1});
  EXPECT_TRUE(core.calls_of(Call::readdir_entries).empty());
}

// A directory held deep in a chain while an ancestor is renamed: what is
// made, found and removed through it is at its new place.
TEST(MountedDeepChains, AHeldDirectoryFollowsTheRenameOfAnAncestor) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const fs::path root = mounted.mount_point();
  const fs::path deep = deep_chain_below(root / "old", 8);
  fs::create_directories(deep);
  const qv_base::UniqueFd held(::open(deep.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(held.valid()) << std::strerror(errno);
  ASSERT_EQ(::rename((root / "old").c_str(), (root / "new").c_str()), 0) << std::strerror(errno);

  ASSERT_EQ(::mkdirat(held.get(), "made", 0700), 0) << std::strerror(errno);
  const fs::path moved = deep_chain_below(root / "new", 8);
  struct ::stat info {};
  ASSERT_EQ(::stat((moved / "made").c_str(), &info), 0) << std::strerror(errno);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_FALSE(fs::exists(root / "old"));
  struct ::stat through_held {};
  ASSERT_EQ(::fstatat(held.get(), "made", &through_held, 0), 0) << std::strerror(errno);
  EXPECT_EQ(through_held.st_ino, info.st_ino);
  ASSERT_EQ(::unlinkat(held.get(), "made", AT_REMOVEDIR), 0) << std::strerror(errno);
  EXPECT_FALSE(fs::exists(moved / "made"));
}

// A held directory removed and then made again under its name is another
// directory: nothing asked through the old one reaches the new one.
TEST(MountedDeepChains, AHeldDirectoryRemovedStaysRemovedWhenItsNameIsMadeAgain) {
  QV_SKIP_UNLESS_FUSE();
  const MountedVolume mounted(256);
  const fs::path deep = deep_chain_below(mounted.mount_point() / "top", 6);
  fs::create_directories(deep);
  const qv_base::UniqueFd held(::open(deep.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(held.valid()) << std::strerror(errno);
  ASSERT_EQ(::rmdir(deep.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << std::strerror(errno);

  EXPECT_EQ(::mkdirat(held.get(), "made", 0755), -1);
  EXPECT_EQ(errno, ENOENT);
  struct ::stat info {};
  EXPECT_EQ(::fstatat(held.get(), "made", &info, 0), -1);
  EXPECT_FALSE(fs::exists(deep / "made"));
  ASSERT_EQ(::mkdir((deep / "made").c_str(), 0755), 0) << std::strerror(errno);
  EXPECT_EQ(::unlinkat(held.get(), "made", AT_REMOVEDIR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(fs::is_directory(deep / "made"));
}

// A branch made from a snapshot shares the tree's node ids: a directory
// made or removed in the root's tree by its node changes neither the
// branch nor the snapshot, and one made through the branch's path lands
// in the branch alone.
TEST(MountedDeepChains, ChangesByNodeStayOutOfBranchesAndSnapshots) {
  QV_SKIP_UNLESS_FUSE();
  MountedVolume mounted(256);
  const fs::path root = mounted.mount_point();
  const fs::path deep = deep_chain_below(root / "top", 5);
  fs::create_directories(deep / "kept");
  const auto engine = quorvelfs_ffi::engine_registry().get_core(mounted.volume().core_handle());
  const auto snapshot = engine->snapshot_create(std::nullopt);
  ASSERT_TRUE(snapshot.has_value());
  const auto branch = engine->branch_create_from_snapshot_with_policy(*snapshot, std::nullopt,
                                                                      std::nullopt, std::nullopt);
  ASSERT_TRUE(branch.has_value());
  const fs::path in_branch = deep_chain_below(root / "branches" / branch->to_string() / "top", 5);
  ASSERT_TRUE(fs::is_directory(in_branch / "kept"));

  ScriptedCoreCalls& core = mounted.core();
  core.clear_calls();
  ASSERT_EQ(::mkdir((deep / "only-in-root").c_str(), 0755), 0) << std::strerror(errno);
  ASSERT_EQ(::rmdir((deep / "kept").c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(core.calls_of(Call::mkdir_in).size(), 1u);
  EXPECT_EQ(core.calls_of(Call::rmdir_in).size(), 1u);
  EXPECT_FALSE(fs::exists(in_branch / "only-in-root"));
  EXPECT_TRUE(fs::is_directory(in_branch / "kept"));

  ASSERT_EQ(::mkdir((in_branch / "only-in-branch").c_str(), 0755), 0) << std::strerror(errno);
  EXPECT_FALSE(fs::exists(deep / "only-in-branch"));
  EXPECT_FALSE(fs::exists(deep / "kept"));
  EXPECT_TRUE(fs::is_directory(deep / "only-in-root"));

  // The snapshot still holds the tree as it was when taken.
  const auto again = engine->branch_create_from_snapshot_with_policy(*snapshot, std::nullopt,
                                                                     std::nullopt, std::nullopt);
  ASSERT_TRUE(again.has_value());
  const fs::path from_snapshot =
      deep_chain_below(root / "branches" / again->to_string() / "top", 5);
  EXPECT_TRUE(fs::is_directory(from_snapshot / "kept"));
  EXPECT_FALSE(fs::exists(from_snapshot / "only-in-root"));
  EXPECT_FALSE(fs::exists(from_snapshot / "only-in-branch"));
}

}  // namespace
}  // namespace quorvelfs_fskit::testing
