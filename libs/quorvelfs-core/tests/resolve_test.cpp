/*
 * Checks how a path becomes a node, from plain walks through dots, case folding, permissions and
 * symbolic links to the layer of host files below the volume. Settings come from the FsConfig
 * given to make_core, so a test that compares settings builds an engine for each. Whiteouts,
 * opaque directories, sealing and a branch's own path policy are instead changed on the live
 * engine, and the lookups after them must reflect that at once. The last test resolves paths while
 * another thread adds files.
 */
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <thread>

#include "fs_test_support.hpp"
#include "quorvelfs_core/paths.hpp"
#include "quorvelfs_core/siphash.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kDefault;

using testing::add_dir;
using testing::add_file;
using testing::add_link;
using testing::make_core;
using testing::NodeSpec;

TEST(Resolve, RootDotsAndParents) {
  auto core = make_core();
  const NodeId a = add_dir(*core, kRootNodeId, "a");
  const NodeId b = add_dir(*core, kRootNodeId, "b");
  const Resolved root = testing::resolve(*core, 1, "/").value();
  EXPECT_EQ(root.node, kRootNodeId);
  EXPECT_FALSE(root.parent);
  EXPECT_FALSE(root.name);
  EXPECT_EQ(testing::resolve(*core, 1, "/a/../b").value().node, b);
  EXPECT_EQ(testing::resolve(*core, 1, "/../a").value().node, a);
  EXPECT_EQ(testing::resolve(*core, 1, "/./a/").value().parent, kRootNodeId);
  EXPECT_EQ(testing::resolve(*core, 1, "//a///..//b/.").value().node, b);
  // The path has no leading slash yet starts at the root; the second .. is at the root already and
  // stays there.
  EXPECT_EQ(testing::resolve(*core, 1, "a/../../b").value().node, b) << "never above the root";
  EXPECT_EQ(testing::resolve(*core, 1, "/c").error(), FsErrorKind::NotFound);
  EXPECT_EQ(core->resolver().resolve(BranchId{9}, "/a", std::nullopt).error(),
            FsErrorKind::NotFound);
}

TEST(Resolve, LengthLimits) {
  auto core = make_core();
  const std::string name255(255, 'n');
  add_dir(*core, kRootNodeId, name255);
  EXPECT_TRUE(testing::resolve(*core, 1, "/" + name255));
  EXPECT_EQ(testing::resolve(*core, 1, "/" + std::string(256, 'n')).error(),
            FsErrorKind::NameTooLong);

  // A path is as long as its depth makes it: the kernel hands over names
  // below a working directory deep in the volume, whose whole path no
  // system call ever spelled, so no length is too long.
  NodeId directory = kRootNodeId;
  std::string path;
  // Forty levels of 256 bytes, slash included, make 10240, more than twice a PATH_MAX of 4096.
  for (int depth = 0; depth < 40; ++depth) {
    directory = add_dir(*core, directory, name255);
    path += "/" + name255;
  }
  ASSERT_GT(path.size(), std::size_t{PATH_MAX} * 2);
  EXPECT_EQ(testing::resolve(*core, 1, path).value().node, directory);
  EXPECT_EQ(testing::resolve(*core, 1, path + "/" + std::string(256, 'n')).error(),
            FsErrorKind::NameTooLong);
}

TEST(Resolve, CaseInsensitiveLookupKeepsTheCallersSpelling) {
  auto core = make_core();
  const NodeId docs = add_dir(*core, kRootNodeId, "docs");
  const NodeId readme = add_file(*core, docs, "README");
  const Resolved found = testing::resolve(*core, 1, "/Docs/readme").value();
  EXPECT_EQ(found.node, readme);
  // The name is what the caller wrote, not the stored README, so code that needs the stored
  // spelling cannot take it from here.
  EXPECT_EQ(found.name, "readme");

  FsConfig sensitive;
  sensitive.case_sensitivity = CaseSensitivity::Sensitive;
  auto exact = make_core(sensitive);
  add_dir(*exact, kRootNodeId, "docs");
  EXPECT_EQ(testing::resolve(*exact, 1, "/Docs").error(), FsErrorKind::NotFound);
}

TEST(Resolve, NonDirectoriesInTheMiddle) {
  auto core = make_core();
  add_file(*core, kRootNodeId, "f");
  add_link(*core, kRootNodeId, "l", "/f");
  EXPECT_EQ(testing::resolve(*core, 1, "/f/x").error(), FsErrorKind::NotADirectory);
  EXPECT_EQ(testing::resolve(*core, 1, "/l/x").error(), FsErrorKind::NotADirectory);
}

TEST(Resolve, SearchPermission) {
  for (const bool bypass : {false, true}) {
    FsConfig config;
    config.security.enforce_posix_permissions = true;
    config.security.root_bypass_permissions = bypass;
    auto core = make_core(config);
    // Mode 0700 lets only its owner, 501, search it, so root gets through only when the bypass is
    // on.
    const NodeId privy = add_dir(*core, kRootNodeId, "private", NodeSpec{0700, 501, 20});
    add_file(*core, privy, "f");
    // Mode 0710 gives the group search but no read; caller 502 belongs to group 30 only through
    // the extra group list, its main group being 20.
    const NodeId grouped = add_dir(*core, kRootNodeId, "grouped", NodeSpec{0710, 501, 30});
    add_file(*core, grouped, "f");
    core->register_process_with_groups(501, 501, 501, 20, {});
    core->register_process_with_groups(502, 502, 502, 20, {30});
    core->register_process_with_groups(1, 1, 0, 0, {});
    EXPECT_TRUE(testing::resolve(*core, 501, "/private/f"));
    EXPECT_EQ(testing::resolve(*core, 502, "/private/f").error(), FsErrorKind::AccessDenied);
    EXPECT_TRUE(testing::resolve(*core, 502, "/grouped/f")) << "search through the group class";
    EXPECT_EQ(testing::resolve(*core, 1, "/private/f").has_value(), bypass);
    EXPECT_EQ(testing::resolve(*core, 77, "/private").error(), FsErrorKind::AccessDenied)
        << "unregistered callers are refused while checks are on";
    EXPECT_TRUE(testing::resolve(*core, 77, "/")) << "the root needs no walk";
  }
}

TEST(Resolve, SymbolicLinkChainsStopAfterForty) {
  auto core = make_core();
  add_file(*core, kRootNodeId, "target");
  add_link(*core, kRootNodeId, "l0", "target");
  // Link lN takes N + 1 steps to reach the target: l39 follows 40 links and l40 follows 41, one
  // over the limit.
  for (int i = 1; i <= 41; ++i) {
    add_link(*core, kRootNodeId, "l" + std::to_string(i), "l" + std::to_string(i - 1));
  }
  const NodeId target = testing::resolve(*core, 1, "/target").value().node;
  EXPECT_EQ(core->resolver().resolve_following_symlinks(core->resolver().view(1), "/l39"), target)
      << "40 links";
  EXPECT_EQ(core->resolver().resolve_following_symlinks(core->resolver().view(1), "/l40").error(),
            FsErrorKind::TooManySymlinks);
  const NodeId a = add_dir(*core, kRootNodeId, "a");
  // A relative target counts from the directory that holds the link, so ../target from /a is
  // /target.
  add_link(*core, a, "up", "../target");
  EXPECT_EQ(core->resolver().resolve_following_symlinks(core->resolver().view(1), "/a/up"), target);
}

TEST(Resolve, LinkTargetPaths) {
  // The result is the link's parent joined with the target and normalised: /a/b plus ../c gives
  // /a/c.
  EXPECT_EQ(Resolver::link_target_path("/a/b/link", "../c"), "/a/c");
  EXPECT_EQ(Resolver::link_target_path("/a/b/link", "/abs/./x"), "/abs/x");
  EXPECT_EQ(Resolver::link_target_path("/a/b/link", "\\??\\/abs/x"), "/abs/x");
  // A UNC target is rewritten to its \\server\share form. Backslashes do not separate names here,
  // so the result counts as relative and lands under /a/b.
  EXPECT_EQ(Resolver::link_target_path("/a/b/link", "\\\\?\\unc\\server\\share"),
            "/a/b/\\\\server\\share");
  EXPECT_EQ(Resolver::link_target_path("/a/b/link", "\\??\\C:\\dir"), "/a/b/C:\\dir");
  EXPECT_EQ(Resolver::link_target_path("/a/b/link", "\\??\\Volume{x}"), "/a/b/\\\\?\\Volume{x}");
  EXPECT_EQ(Resolver::link_target_path("link", "x"), "link/x") << "no parent: the link path";
}

// The lower layer is a host directory holding /a/b/file and /a/other; nothing is added to the
// volume itself, so whatever a test sees at these paths comes from below.
class OverlayResolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(lower.path() / "a/b");
    std::ofstream(lower.path() / "a/b/file") << "x";
    std::ofstream(lower.path() / "a/other") << "y";
    FsConfig config;
    config.overlay.enabled = true;
    config.overlay.lower_root = lower.path();
    core = make_core(config);
  }
  std::unique_ptr<FsCore> core;
  qv_testkit::TempDir lower;
};

TEST_F(OverlayResolveTest, WhiteoutsHideALowerPathAndEverythingBelowIt) {
  EXPECT_TRUE(core->resolver().lower_visible(kDefault, "/a/b/file"));
  EXPECT_TRUE(testing::lower_provides(*core, "/a/b"));
  EXPECT_EQ(core->resolver().path_exists(core->resolver().view(1), "/a/b/file"), true);
  EXPECT_EQ(core->resolver().path_exists(core->resolver().view(1), "/a/none"), false);

  // A whiteout hides one name: the lower tree here tells names apart by case.
  core->resolver().record_whiteout(core->processes().branch_of(1), "/A/B");
  EXPECT_FALSE(core->resolver().is_whiteout(kDefault, "/a/b"));
  core->resolver().clear_whiteout(kDefault, "/A/B");
  core->resolver().record_whiteout(core->processes().branch_of(1), "/a/b");
  EXPECT_TRUE(core->resolver().is_whiteout(kDefault, "/a/b"));
  // is_whiteout looks up the one key, while lower_visible also refuses a path with a hidden
  // ancestor: /a/b/file disappears though only /a/b was recorded.
  EXPECT_FALSE(core->resolver().is_whiteout(kDefault, "/a/b/file")) << "exact key only";
  EXPECT_FALSE(core->resolver().lower_visible(kDefault, "/a/b"));
  EXPECT_FALSE(core->resolver().lower_visible(kDefault, "/a/b/file"));
  EXPECT_TRUE(core->resolver().lower_visible(kDefault, "/a/other"));
  EXPECT_EQ(core->resolver().path_exists(core->resolver().view(1), "/a/b/file"), false);
  EXPECT_EQ(core->resolver().lower_stat(kDefault, "/a/b").error(), FsErrorKind::NotFound);

  const auto entries = core->resolver().lower_entries(kDefault, "/a").value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "other");

  core->resolver().clear_whiteout(kDefault, "/a/b");
  EXPECT_TRUE(core->resolver().lower_visible(kDefault, "/a/b/file"));
}

TEST_F(OverlayResolveTest, OpaqueDirectoriesHideTheirLowerContents) {
  core->branches().branch_map()->lock()->at(kDefault).opaque_dirs.insert("/a");
  EXPECT_FALSE(core->resolver().lower_visible(kDefault, "/a/b/file"));
  // The opaque directory itself is hidden from the lower layer along with what is under it, and
  // without any whiteout being recorded.
  EXPECT_FALSE(core->resolver().lower_visible(kDefault, "/a"));
  EXPECT_FALSE(core->resolver().is_whiteout(kDefault, "/a"));
  EXPECT_EQ(core->resolver().lower_entries(kDefault, "/a").error(), FsErrorKind::NotFound);
}

TEST_F(OverlayResolveTest, SealedBranchesAndEnginesWithoutOverlayNeverSeeTheLowerLayer) {
  core->branches().branch_map()->lock()->at(kDefault).sealed_from_lower = true;
  EXPECT_FALSE(core->branches().falls_back_to_lower(kDefault));
  EXPECT_FALSE(core->resolver().lower_visible(kDefault, "/a"));
  // A branch that is not in the map counts as falling back, so this answer does not prove that the
  // branch exists.
  EXPECT_TRUE(core->branches().falls_back_to_lower(BranchId{42})) << "missing branch";
  auto plain = make_core();
  EXPECT_FALSE(plain->resolver().lower_visible(kDefault, "/a"));
  EXPECT_FALSE(testing::lower_provides(*plain, "/a"));
}

TEST(Interpose, HostPathsMapOntoVolumePaths) {
  FsConfig config;
  config.interpose.enabled = true;
  config.overlay.lower_root = "/ws";
  auto core = make_core(config);
  EXPECT_EQ(core->interposer().effective_vfs_path("/ws/src"), "/src");
  EXPECT_EQ(core->interposer().effective_vfs_path("/ws"), "/");
  // The path is normalised before the lower root is taken off: /ws/../ws/a/./b becomes /ws/a/b,
  // then /a/b.
  EXPECT_EQ(core->interposer().effective_vfs_path("/ws/../ws/a/./b"), "/a/b");
  EXPECT_EQ(core->interposer().effective_vfs_path("/other").error(),
            FsErrorKind::PathOutsideWorkspace);
  EXPECT_EQ(core->interposer().effective_vfs_path("rel/x"), "rel/x");
  // /WS/Src does not match /ws by case, so it stays whole; taken as inside the workspace it would
  // have become /src.
  EXPECT_EQ(core->resolver().whiteout_key("/WS/Src"), "/ws/src")
      << "outside: normalised, then folded";
  {
    // While this object lives, paths are taken as volume paths and not mapped; the inner braces
    // end it, and the check after them shows that mapping is back.
    ServesVfsPathsScope volume_paths;
    EXPECT_EQ(core->interposer().effective_vfs_path("/other"), "/other");
  }
  EXPECT_EQ(core->interposer().effective_vfs_path("/other").error(),
            FsErrorKind::PathOutsideWorkspace);
}

TEST(Classify, PolicyListsInOrderOfPrecedence) {
  FsConfig config;
  config.path_policy.workspace_roots = {"/work"};
  config.path_policy.overlay_paths = {"/work/shared", "/over"};
  config.path_policy.writable_carveouts = {"/carve"};
  config.path_policy.blacklisted_paths = {"/work/secret"};
  auto core = make_core(config);
  // Two lists match here, /work and /work/shared, and the workspace wins even though the overlay
  // entry is longer.
  EXPECT_EQ(core->resolver().classify_path(kDefault, "/work/shared/x"), PathClass::Workspace);
  EXPECT_EQ(core->resolver().classify_path(kDefault, "/work/secret/x"), PathClass::Blacklisted);
  EXPECT_EQ(core->resolver().classify_path(kDefault, "/over/x"), PathClass::OverlayPath);
  EXPECT_EQ(core->resolver().classify_path(kDefault, "/carve"), PathClass::WritableCarveout);
  EXPECT_EQ(core->resolver().classify_path(kDefault, "/elsewhere"), PathClass::Outside);
  EXPECT_EQ(core->resolver().classify_path(kDefault, "relative"), PathClass::Outside);

  // With no policy lists set, the lower root acts as a workspace root.
  FsConfig lower_only;
  lower_only.overlay.lower_root = "/srv/lower";
  EXPECT_EQ(make_core(lower_only)->resolver().classify_path(kDefault, "/srv/lower/a"),
            PathClass::Workspace);

  // The branch's own policy wins over the configuration's.
  core->branches().branch_map()->lock()->at(kDefault).path_policy = PathPolicyConfig{};
  // The branch policy replaces the configured one whole, not list by list: its lists are empty, so
  // neither the blacklist nor /work applies.
  EXPECT_EQ(core->resolver().classify_path(kDefault, "/work/secret/x"), PathClass::Outside);
}

TEST(PathForNode, FindsAPathOrNone) {
  auto core = make_core();
  const NodeId a = add_dir(*core, kRootNodeId, "a");
  const NodeId b = add_file(*core, a, "b");
  EXPECT_EQ(core->resolver().path_for_node(core->processes().branch_of(1), b), "/a/b");
  EXPECT_EQ(core->resolver().path_for_node(core->processes().branch_of(1), kRootNodeId), "/");
  EXPECT_EQ(core->resolver().path_for_node(core->processes().branch_of(1), 999), std::nullopt);
}

TEST(GenerateInode, IsSipHashOfLengthAndBytes) {
  EXPECT_EQ(generate_inode(0, "", 0), siphash13(std::string(8, '\0')));
  // The hashed bytes are the name's length as eight little-endian bytes, then the name: 3 and abc
  // make 11. The explicit 11 is needed because the NULs would otherwise end the literal.
  const std::uint64_t plain = siphash13(std::string("\x03\0\0\0\0\0\0\0abc", 11));
  EXPECT_EQ(generate_inode(0, "abc", 0), plain);
  // The first argument goes in with its 32-bit halves swapped, 0x0000000100000002 as
  // 0x0000000200000001, and the third as it is, both by XOR.
  EXPECT_EQ(generate_inode(0x0000000100000002ULL, "abc", 5), plain ^ 5 ^ 0x0000000200000001ULL);
}

TEST(Resolve, ConcurrentResolutionWhileTheTreeChanges) {
  auto core = make_core();
  const NodeId a = add_dir(*core, kRootNodeId, "a");
  add_file(*core, a, "stable");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i)
      add_file(*core, a, "f" + std::to_string(i));
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // r is captured by value because the loop changes it while earlier threads may not have read
    // it yet; it gives each reader its own pid, 10 to 12.
    readers.emplace_back([&, r] {
      const Pid pid = 10 + r;
      core->register_process_with_groups(pid, pid, 501, 20, {});
      while (!stop) {
        EXPECT_TRUE(testing::resolve(*core, pid, "/A/Stable"));
        EXPECT_TRUE(
            core->resolver().path_for_node(core->processes().branch_of(pid), a).has_value());
        (void)core->stats();
      }
    });
  }
  // The writer is joined first since it sets stop, which the readers' loops wait for.
  writer.join();
  for (auto& reader : readers)
    reader.join();
  EXPECT_TRUE(testing::resolve(*core, 1, "/a/f299"));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
