// Copying up a chain of lower directories: each level becomes the upper
// copy of its own lower directory, below the copy of its parent, however
// many levels the branch already had.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs_test_support.hpp"
#include "quorvelfs_core/vfs/node_attributes.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kDefault;
using testing::kPid;
using testing::make_core;

constexpr int kChainLevels = 12;
// Levels cycle through these modes, so a level that took its parent's
// status (or its child's) shows.
constexpr std::uint32_t kChainModes[] = {0755, 0700, 0750, 0711};

class CopyUpChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(lower());
    std::filesystem::path at = lower();
    for (int level = 0; level < kChainLevels; ++level) {
      at /= "level" + std::to_string(level);
      std::filesystem::create_directory(at);
    }
    std::ofstream(at / "leaf") << "leaf";
    // Modes are set from the bottom up, so a mode without search
    // permission does not stop the walk down.
    for (int level = kChainLevels - 1; level >= 0; --level)
      ASSERT_EQ(::chmod((lower() / chain_path(level).substr(1)).c_str(), mode_of(level)), 0);
  }
  void TearDown() override {
    // The temporary directory is removed as root, but a clear mode reads better.
    for (int level = 0; level < kChainLevels; ++level)
      ::chmod((lower() / chain_path(level).substr(1)).c_str(), 0755);
  }
  void make_engine(bool enforcing) {
    FsConfig config;
    config.overlay.enabled = true;
    config.overlay.lower_root = lower();
    config.security.enforce_posix_permissions = enforcing;
    core = make_core(config);
  }
  std::filesystem::path lower() const { return dir.path() / "lower"; }
  static std::uint32_t mode_of(int level) {
    return kChainModes[static_cast<std::size_t>(level) % std::size(kChainModes)];
  }
  // The volume path of the chain's directory at `level` (0 is the top).
  static std::string chain_path(int level) {
    std::string path;
    for (int at = 0; at <= level; ++at)
      path += "/level" + std::to_string(at);
    return path;
  }
  static std::string leaf_path() { return chain_path(kChainLevels - 1) + "/leaf"; }

  qv_testkit::TempDir dir;
  std::unique_ptr<FsCore> core;
};

// Whatever part of the chain the branch already holds, the copy of the
// leaf brings the rest, each level the copy of its own lower directory
// and the child of the level above it.
TEST_F(CopyUpChainTest, EveryMissingLevelBecomesTheCopyOfItsOwnLowerDirectory) {
  for (const int already_upper : {-1, 0, 5, kChainLevels - 1}) {
    SCOPED_TRACE("levels already upper: " + std::to_string(already_upper + 1));
    make_engine(false);
    const BranchView view = core->resolver().view(kPid);
    if (already_upper >= 0) {
      ASSERT_TRUE(core->copy_up().from_lower(view, chain_path(already_upper)));
    }
    ASSERT_TRUE(core->copy_up().from_lower(view, leaf_path()));

    NodeId above = testing::resolve(*core, kPid, "/")->node;
    for (int level = 0; level < kChainLevels; ++level) {
      const std::string path = chain_path(level);
      const auto resolved = testing::resolve(*core, kPid, path);
      ASSERT_TRUE(resolved) << path;
      EXPECT_EQ(resolved->parent, above) << path;
      const std::optional<Node> node = core->upper_tree().node(kDefault, resolved->node);
      ASSERT_TRUE(node && node->is_dir()) << path;
      EXPECT_EQ(node->mode, mode_of(level)) << path;
      struct stat lower_status {};
      ASSERT_EQ(::stat((lower() / path.substr(1)).c_str(), &lower_status), 0) << path;
      EXPECT_EQ(node->stable_ino, lower_origin(path, lower_status.st_ino)) << path;
      above = resolved->node;
    }
    EXPECT_EQ(testing::read_path(*core, kPid, leaf_path()), "leaf");
  }
}

// The copies keep the lower owner, so a caller who may not search a level
// is refused the copy below it, as a walk of that path would refuse it.
TEST_F(CopyUpChainTest, ALevelTheCallerMayNotSearchRefusesTheCopyBelowIt) {
  make_engine(true);
  core->register_process_with_groups(kPid, kPid, 501, 20, {});
  const BranchView view = core->resolver().view(kPid);
  // Level 1 is 0700 and root's: user 501 may not search it.
  EXPECT_EQ(testing::error_of(core->copy_up().from_lower(view, leaf_path())),
            FsError(FsErrorKind::AccessDenied));
  EXPECT_FALSE(testing::resolve(*core, kPid, leaf_path()));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
