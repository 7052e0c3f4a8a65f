// Host-backed nodes: interposed copy-up into a real backstore tree, files an
// interposed process made behind the engine's back, and the registration
// rules themselves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fs_test_support.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::kDefault;
using testing::kPid;

using testing::add_dir;
using testing::add_file;
using testing::make_core;
using testing::read_host_file;

// Throws rather than recording a failure, because callers use the returned fields at once and
// would otherwise compare zeros. It uses lstat, so a link is described itself.
struct stat host_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    throw std::runtime_error("no status for " + path.string());
  return status;
}

// An interposing engine: callers name objects by their host paths under the
// lower root, and upper objects live as real files in the backstore tree.
class InterposedHostNodesTest : public ::testing::Test {
 protected:
  // The modes are set with chmod after creation, so the process's umask cannot alter the 0640 and
  // 0750 that later tests expect. The backstore directory is not made here; the first copy or
  // write_backstore_file brings it into being.
  void SetUp() override {
    std::filesystem::create_directories(lower() / "src/deep/er");
    std::ofstream(lower() / "src/main.c") << "int main;";
    std::ofstream(lower() / "src/deep/er/leaf") << "leaf";
    ::chmod((lower() / "src/main.c").c_str(), 0640);
    ::chmod((lower() / "src").c_str(), 0750);
    ASSERT_EQ(::symlink("main.c", (lower() / "src/alias").c_str()), 0);
    FsConfig config;
    config.overlay.enabled = true;
    config.overlay.lower_root = lower();
    config.interpose.enabled = true;
    config.backstore = backstore_config::HostFs{backstore(), false};
    config.path_policy.workspace_roots = {lower().string()};
    core = make_core(config);
  }
  std::filesystem::path lower() const { return dir.path() / "lower"; }
  std::filesystem::path backstore() const { return dir.path() / "backstore"; }
  // The path an interposed process uses for a volume path.
  std::string at(std::string_view volume_path) const {
    // The leading slash is dropped because joining an absolute path would replace the lower root:
    // "/src/main.c" becomes src/main.c below it.
    return (lower() / volume_path.substr(1)).string();
  }
  // Looks only at the engine's upper tables. A name that exists in just the lower or backstore
  // tree does not resolve, so getting a node back shows that it was registered in that branch.
  Node node_at(std::string_view volume_path, BranchId branch = kDefault) {
    const Resolved resolved =
        core->resolver().resolve(branch, at(volume_path), std::nullopt).value();
    return core->upper_tree().node(branch, resolved.node).value();
  }
  // Writes straight to the host without telling the engine, as an interposed process would, and
  // makes missing parent directories with default modes.
  void write_backstore_file(std::string_view relative, std::string_view bytes) {
    const auto path = backstore() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << bytes;
  }

  // Declared before the engine, so the engine is destroyed first, while its host directories are
  // still held by this object.
  qv_testkit::TempDir dir;
  std::unique_ptr<FsCore> core;
};

TEST_F(InterposedHostNodesTest, CopyUpPlacesARealHostFileAndRegistersANodeForIt) {
  // Taken before the copy, as the reference both for the node's attributes and for the lower file
  // staying as it was.
  const struct stat lower_before = host_status(lower() / "src/main.c");
  ASSERT_TRUE(
      core->copy_up().for_move(core->resolver().view(Caller(kPid, kDefault)), at("/src/main.c")));

  EXPECT_EQ(read_host_file(backstore() / "src/main.c"), "int main;");
  EXPECT_EQ(read_host_file(lower() / "src/main.c"), "int main;");
  EXPECT_EQ(host_status(lower() / "src/main.c").st_mtim.tv_nsec, lower_before.st_mtim.tv_nsec);
  // Whether the host file system can share blocks decides between a reflink and a plain copy, so
  // only the sum is fixed: one file was brought up.
  const HostInterposer::CopyUps copies = core->interposer().copy_ups();
  EXPECT_EQ(copies.reflinked + copies.copied, 1u);

  const Node file = node_at("/src/main.c");
  ASSERT_TRUE(file.is_regular_file());
  EXPECT_TRUE(file.file()->streams.empty()) << "the bytes stay in the host file";
  EXPECT_EQ(file.mode, 0640u);
  EXPECT_EQ(file.uid, lower_before.st_uid);
  EXPECT_EQ(file.gid, lower_before.st_gid);
  EXPECT_EQ(file.nlink, 1u);
  EXPECT_EQ(file.times[kModifyTime], lower_before.st_mtim.tv_sec);
  EXPECT_EQ(file.nsecs[kModifyTime], static_cast<std::uint32_t>(lower_before.st_mtim.tv_nsec));
  // The stable number is derived from the path and the lower file's inode number, not from the new
  // backstore file's, so it stays tied to the object the caller saw before the copy.
  EXPECT_EQ(file.stable_ino, lower_origin(at("/src/main.c"), lower_before.st_ino));
  // The node holds no streams, so the 9 bytes of "int main;" are measured on the host file.
  EXPECT_EQ(core->getattr(kPid, at("/src/main.c")).value().size, 9u);

  const Node parent = node_at("/src");
  ASSERT_TRUE(parent.is_dir()) << "the missing parent was registered from the lower layer";
  EXPECT_EQ(parent.mode, 0750u);
  EXPECT_EQ(parent.nlink, 2u);
  EXPECT_TRUE(std::filesystem::is_directory(backstore() / "src"));
}

// Safe form: a copy-up never overwrites what the backstore already holds.
TEST_F(InterposedHostNodesTest, CopyUpKeepsAnObjectAlreadyInTheBackstore) {
  // The bytes differ from the lower file's "int main;", so an overwrite would be visible. The node
  // is still registered and both counters stay at zero: adopting an existing file counts as no
  // copy.
  write_backstore_file("src/main.c", "theirs");
  ASSERT_TRUE(
      core->copy_up().for_move(core->resolver().view(Caller(kPid, kDefault)), at("/src/main.c")));
  EXPECT_EQ(read_host_file(backstore() / "src/main.c"), "theirs");
  EXPECT_TRUE(node_at("/src/main.c").is_regular_file());
  EXPECT_EQ(core->interposer().copy_ups().copied + core->interposer().copy_ups().reflinked, 0u);
}

TEST_F(InterposedHostNodesTest, CopyUpOfADirectoryMakesItInTheBackstore) {
  ASSERT_TRUE(
      core->copy_up().for_move(core->resolver().view(Caller(kPid, kDefault)), at("/src/deep")));
  EXPECT_TRUE(std::filesystem::is_directory(backstore() / "src/deep"));
  EXPECT_TRUE(node_at("/src/deep").is_dir());
  // The counters cover file contents; making a directory adds to neither.
  EXPECT_EQ(core->interposer().copy_ups().copied + core->interposer().copy_ups().reflinked, 0u);
  // Its lower children stay visible through the new upper directory.
  EXPECT_TRUE(core->getattr(kPid, at("/src/deep/er")).value().is_dir);
}

// Neither object gets a host file in the backstore: the copy lives only as a node in the upper
// tables, which the checks after the loop read.
TEST_F(InterposedHostNodesTest, ALinkOrAFifoIsCopiedInsideTheEngine) {
  ASSERT_EQ(::mkfifo((lower() / "src/pipe").c_str(), 0600), 0);
  for (const char* name : {"/src/alias", "/src/pipe"}) {
    const auto copied =
        core->copy_up().for_move(core->resolver().view(Caller(kPid, kDefault)), at(name));
    ASSERT_TRUE(copied) << name << ": " << copied.error();
    // symlink_status looks at the entry itself. A plain exists would follow a copied alias to
    // main.c, which is not in the backstore, and report nothing there even if the link had been
    // made.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(backstore() / std::string_view(name).substr(1))))
        << name;
  }
  EXPECT_TRUE(node_at("/src/alias").is_link());
  EXPECT_EQ(node_at("/src/pipe").special, (Special{Special::Kind::Fifo, 0}));
}

TEST_F(InterposedHostNodesTest, RenamingALowerFileMovesItsBackstoreCopy) {
  // The file exists only in the lower tree at this point, so the rename must first copy it up and
  // then move the copy.
  ASSERT_TRUE(core->rename(kPid, at("/src/main.c"), at("/src/moved.c"), FsCore::kRenamePosix));
  EXPECT_EQ(read_host_file(backstore() / "src/moved.c"), "int main;");
  EXPECT_FALSE(std::filesystem::exists(backstore() / "src/main.c"));
  EXPECT_EQ(read_host_file(lower() / "src/main.c"), "int main;");
  // The lower file is still on the host, as the line before shows, yet the old name must stay
  // hidden from the branch.
  EXPECT_EQ(core->getattr(kPid, at("/src/main.c")).error(), FsErrorKind::NotFound);
  EXPECT_EQ(core->getattr(kPid, at("/src/moved.c")).value().mode, 0640u);
}

TEST_F(InterposedHostNodesTest, RenamingALowerDirectoryMovesItsWholeTreeOnTheHost) {
  ASSERT_TRUE(core->rename(kPid, at("/src/deep"), at("/src/moved"), FsCore::kRenamePosix));
  // The leaf lies two levels below the renamed directory. Its presence shows that the whole
  // subtree was copied up, since a bare directory move would leave it behind in the lower tree.
  EXPECT_EQ(read_host_file(backstore() / "src/moved/er/leaf"), "leaf");
  EXPECT_FALSE(std::filesystem::exists(backstore() / "src/deep"));
  EXPECT_EQ(read_host_file(lower() / "src/deep/er/leaf"), "leaf");
  EXPECT_TRUE(node_at("/src/moved/er/leaf").is_regular_file());
  EXPECT_EQ(core->getattr(kPid, at("/src/deep")).error(), FsErrorKind::NotFound);
}

TEST_F(InterposedHostNodesTest, ANewNameUnderALowerDirectoryBringsTheDirectoryUp) {
  // Only sub is asked for, but its parents exist just in the lower layer and must be made in the
  // backstore and registered before a name can be added.
  ASSERT_TRUE(core->mkdir(Caller(kPid, kDefault), at("/src/deep/er/sub"), 0755));
  EXPECT_TRUE(std::filesystem::is_directory(backstore() / "src/deep/er"));
  EXPECT_TRUE(node_at("/src/deep/er").is_dir());
}

TEST_F(InterposedHostNodesTest, CopyUpRefusals) {
  EXPECT_EQ(core->copy_up()
                .for_move(core->resolver().view(Caller(kPid, kDefault)), at("/src/missing"))
                .error(),
            FsErrorKind::NotFound);
  // The whiteout hides the lower directory from this branch although it is still on the host.
  core->resolver().record_whiteout(core->processes().branch_of(kPid), at("/src/deep/er"));
  EXPECT_EQ(core->copy_up()
                .for_move(core->resolver().view(Caller(kPid, kDefault)), at("/src/deep/er"))
                .error(),
            FsErrorKind::NotFound)
      << "a whited-out object is not visible";
  // A path outside the lower root has no lower object to copy and is refused like a missing one.
  EXPECT_EQ(core->copy_up()
                .for_move(core->resolver().view(Caller(kPid, kDefault)), "/elsewhere/x")
                .error(),
            FsErrorKind::NotFound);

  // A file where the backstore needs a directory.
  write_backstore_file("src", "in the way");
  // The parent src is now a plain file in the backstore, so the host copy cannot be placed and
  // fails with Io. This relies on the refusals above having made no src directory there, or the
  // file could not have been written.
  EXPECT_EQ(core->copy_up()
                .for_move(core->resolver().view(Caller(kPid, kDefault)), at("/src/main.c"))
                .error()
                .kind(),
            FsErrorKind::Io);
  EXPECT_EQ(testing::resolve(*core, kPid, at("/src/main.c")).error(), FsErrorKind::NotFound)
      << "nothing is registered for a failed copy";
  EXPECT_EQ(read_host_file(lower() / "src/main.c"), "int main;");
}

TEST_F(InterposedHostNodesTest, AFileMadeInTheBackstoreJoinsTheBranchOnFirstSight) {
  write_backstore_file("fresh/made.txt", "hello");
  ::chmod((backstore() / "fresh/made.txt").c_str(), 0600);
  // Resolving consults the tables only and does not take the file over; the getattr below is what
  // registers it.
  EXPECT_EQ(testing::resolve(*core, kPid, at("/fresh/made.txt")).error(), FsErrorKind::NotFound);

  const Attributes seen = core->getattr(kPid, at("/fresh/made.txt")).value();
  EXPECT_EQ(seen.size, 5u);
  EXPECT_EQ(seen.mode, 0600u);
  EXPECT_FALSE(seen.is_dir);

  // Appended behind the engine's back after registration: 5 bytes become 11, so the size cannot
  // have been fixed when the file was first seen.
  std::ofstream(backstore() / "fresh/made.txt", std::ios::app) << " world";
  EXPECT_EQ(core->getattr(kPid, at("/fresh/made.txt")).value().size, 11u)
      << "a registered file reports the size of the host file holding its bytes";

  const Node file = node_at("/fresh/made.txt");
  EXPECT_TRUE(file.is_regular_file());
  EXPECT_EQ(file.mode, 0600u);
  // This route leaves the host identity empty; compare the registration test below, where the
  // caller passes one in.
  EXPECT_FALSE(file.host_identity.has_value());
  const Node parent = node_at("/fresh");
  EXPECT_TRUE(parent.is_dir()) << "the parent came from the backstore tree";
  EXPECT_EQ(parent.mode, host_status(backstore() / "fresh").st_mode & 07777);
  // One entry means that the first sight and the later asks produced a single name, not one each.
  const auto listed = core->readdir_plus(kPid, at("/fresh")).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first.name, "made.txt");
}

TEST_F(InterposedHostNodesTest, MissingParentsComeFromTheLowerLayerFirst) {
  // The helper also makes src, deep and er in the backstore with default modes, so each parent now
  // exists in both trees.
  write_backstore_file("src/deep/er/extra", "x");
  ASSERT_TRUE(core->getattr(kPid, at("/src/deep/er/extra")));
  for (const char* path : {"/src", "/src/deep", "/src/deep/er"}) {
    const Node parent = node_at(path);
    EXPECT_TRUE(parent.is_dir()) << path;
    // The mode tells which tree a parent was registered from: /src must show the lower layer's
    // 0750, not the mode its backstore twin was made with. The mask drops the file type bits.
    EXPECT_EQ(parent.mode, host_status(lower() / std::string_view(path).substr(1)).st_mode & 07777)
        << path;
  }
  EXPECT_TRUE(node_at("/src/deep/er/extra").is_regular_file());
}

TEST_F(InterposedHostNodesTest, OnlyPlainFilesAreTakenOver) {
  std::filesystem::create_directories(backstore() / "only-dir");
  ASSERT_EQ(::symlink("nowhere", (backstore() / "link").c_str()), 0);
  write_backstore_file("gone.txt", "x");
  // The backstore holds this file, but the whiteout wins and it must not come back through a first
  // sight.
  core->resolver().record_whiteout(core->processes().branch_of(kPid), at("/gone.txt"));

  // The directory and the link are reported from the backstore without being registered, which the
  // loop below confirms by resolving each name.
  EXPECT_TRUE(core->getattr(kPid, at("/only-dir")).value().is_dir);
  EXPECT_TRUE(core->getattr(kPid, at("/link")).value().is_symlink);
  EXPECT_EQ(core->getattr(kPid, at("/gone.txt")).error(), FsErrorKind::NotFound);
  for (const char* path : {"/only-dir", "/link", "/gone.txt"}) {
    EXPECT_EQ(testing::resolve(*core, kPid, at(path)).error(), FsErrorKind::NotFound) << path;
  }
  {
    // The scope marks this thread as serving the volume until the block ends. The path is then a
    // volume path, so it is not passed through at().
    ServesVfsPathsScope volume_paths;
    write_backstore_file("served.txt", "x");
    EXPECT_EQ(core->getattr(kPid, "/served.txt").error(), FsErrorKind::NotFound)
        << "threads serving the volume do not look at the backstore";
  }
}

// Safe form: a copy-up for a named branch registers its node in that branch,
// not in the branch the calling process happens to be bound to.
TEST_F(InterposedHostNodesTest, CopyUpForANamedBranchStaysInThatBranch) {
  // The new branch starts from a snapshot taken before any copy-up, so neither branch has a node
  // for the file yet.
  const SnapshotId snapshot = core->snapshot_create(std::nullopt).value();
  const BranchId other =
      core->branch_create_from_snapshot_with_policy(snapshot, "other", {}, {}).value();
  // The view names the other branch while the process itself stays bound to the default one; the
  // view has to decide where the node goes.
  ASSERT_TRUE(
      core->copy_up().lower_object(core->resolver().view(Caller(kPid, other)), at("/src/main.c")));
  EXPECT_TRUE(node_at("/src/main.c", other).is_regular_file());
  // Resolving by process uses its own branch. Neither the file nor the parent registered along the
  // way may have leaked into it.
  EXPECT_EQ(testing::resolve(*core, kPid, at("/src/main.c")).error(), FsErrorKind::NotFound);
  EXPECT_EQ(testing::resolve(*core, kPid, at("/src")).error(), FsErrorKind::NotFound);
}

TEST_F(InterposedHostNodesTest, ConcurrentFirstSightsAgreeOnOneName) {
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i)
    write_backstore_file("many/f" + std::to_string(i), "x");
  // Four threads ask for the same eight files in the same order, so they race both to register
  // each file and to register their common parent.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kFiles; ++i)
        EXPECT_TRUE(core->getattr(kPid, at("/many/f" + std::to_string(i))));
    });
  }
  // Destroying a jthread joins it, so all asks are finished before the listing is read.
  threads.clear();
  const auto listed = core->readdir_plus(kPid, at("/many")).value();
  // Eight names rather than up to 32: threads that lose the race must settle on the name already
  // registered.
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i)
    EXPECT_TRUE(node_at("/many/f" + std::to_string(i)).is_regular_file());
}

// ---- The registration rules on a plain engine ----------------------------------------

Attributes host_attributes(bool is_dir, std::uint32_t mode = 0640) {
  // Made-up attributes in place of a host status. The seconds and nanoseconds are set together
  // here but end up in separate arrays of the node, so the values 1700000000 and 42 make both
  // traceable.
  Attributes attributes;
  attributes.is_dir = is_dir;
  attributes.set_mode(mode);
  attributes.uid = 501;
  attributes.gid = 20;
  attributes.times[kModifyTime] = Timespec{1700000000, 42};
  return attributes;
}

// Calls register_host_node directly with made-up attributes. The "/host/..." paths name nothing on
// the host, so these tests cover the table rules alone.
class RegisterFdNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = add_dir(*core, root(), "a");
    f = add_file(*core, a, "f");
  }
  // Looked up on each call through the default branch's process.
  NodeId root() { return testing::resolve(*core, kPid, "/").value().node; }
  NodeId child_of(NodeId directory, const std::string& name) {
    return core->upper_tree().node(kDefault, directory)->dir()->children.at(name);
  }

  std::unique_ptr<FsCore> core = make_core();
  NodeId a = 0;
  NodeId f = 0;
};

TEST_F(RegisterFdNodeTest, BuildsANodeFromTheHostAttributes) {
  // The attributes, the host path and the identity 77 come from the caller; the parent "/a" has to
  // be registered already, as the refusals below show.
  const NodeId id = core->copy_up()
                        .register_host_node(core->resolver().view(kPid), "/a/new", "/host/a/new",
                                            host_attributes(false), 77)
                        .value();
  EXPECT_EQ(child_of(a, "new"), id);
  const Node node = core->upper_tree().node(kDefault, id).value();
  EXPECT_TRUE(node.file() && node.file()->streams.empty());
  EXPECT_EQ(node.mode, 0640u);
  EXPECT_EQ(node.uid, 501u);
  EXPECT_EQ(node.gid, 20u);
  EXPECT_EQ(node.times[kModifyTime], 1700000000);
  EXPECT_EQ(node.nsecs[kModifyTime], 42u);
  EXPECT_EQ(node.host_identity, 77u);
  // With no lower object behind it, the number is the plain hash of the engine's path, not of the
  // host path.
  EXPECT_EQ(node.stable_ino, path_hash("/a/new"));
  EXPECT_EQ(node.nlink, 1u);
  EXPECT_EQ(core->upper_tree().node(kDefault, a)->nlink, 2u) << "the parent's count is left alone";
}

TEST_F(RegisterFdNodeTest, AnExistingNameOfTheSameKindIsKept) {
  // The id allocated here is a marker. Ids are handed out in sequence, so the next one being
  // exactly one higher shows that neither call below used one up.
  const NodeId before = core->upper_tree().allocate_node_id();
  EXPECT_EQ(core->copy_up().register_host_node(core->resolver().view(kPid), "/a/f", "/host/a/f",
                                               host_attributes(false), {}),
            f);
  EXPECT_EQ(core->copy_up().register_host_node(core->resolver().view(kPid), "/a/F", "/host/a/F",
                                               host_attributes(false), {}),
            f)
      << "names compare ignoring case on this engine";
  EXPECT_EQ(core->upper_tree().allocate_node_id(), before + 1) << "no node was built";
}

TEST_F(RegisterFdNodeTest, ADirectoryReplacesAFileEntry) {
  // The entry is a file and the new object a directory, so the existing node cannot be kept as in
  // the test above: a new node is built and the name is pointed at it.
  const NodeId id = core->copy_up()
                        .register_host_node(core->resolver().view(kPid), "/a/f", "/host/a/f",
                                            host_attributes(true, 0755), {})
                        .value();
  EXPECT_NE(id, f);
  EXPECT_EQ(child_of(a, "f"), id);
  // A directory starts with two links, unlike the single link of a new file.
  EXPECT_EQ(core->upper_tree().node(kDefault, id)->nlink, 2u);
  EXPECT_TRUE(core->upper_tree().node(kDefault, f).has_value())
      << "the old node stays in the table";
}

TEST_F(RegisterFdNodeTest, Refusals) {
  // The host path must end in a real name, which "/", "." and ".." do not give. The last case has
  // a good host path but an unregistered parent: this call does not bring parents in itself,
  // unlike a copy-up.
  const struct {
    const char* path;
    const char* host_path;
    FsErrorKind expected;
  } cases[] = {
      {"/a/x", "/", FsErrorKind::InvalidArgument},
      {"/a/x", "/host/.", FsErrorKind::InvalidArgument},
      {"/a/x", "/host/..", FsErrorKind::InvalidArgument},
      {"/missing/x", "/host/missing/x", FsErrorKind::NotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core->copy_up()
                  .register_host_node(core->resolver().view(kPid), c.path, c.host_path,
                                      host_attributes(false), {})
                  .error(),
              c.expected)
        << c.path << " from " << c.host_path;
  }
  // Three of the refused calls named this path, so a refusal that came after the entry was added
  // would be caught.
  EXPECT_EQ(testing::resolve(*core, kPid, "/a/x").error(), FsErrorKind::NotFound);
}

// The low half of a lower object's origin is the host's inode number, which
// git's index keeps; the path's hash above it keeps two objects apart.
TEST(LowerOrigin, KeepsTheHostInodeNumberInTheLowHalf) {
  // The low half is 0x9ABCDEF0, which must come through unchanged whatever the path.
  constexpr std::uint64_t kInode = 0x1234'5678'9ABC'DEF0;
  EXPECT_EQ(lower_origin("/a/b", kInode) & 0xFFFF'FFFF, kInode & 0xFFFF'FFFF);
  EXPECT_NE(lower_origin("/a/b", kInode), lower_origin("/a/c", kInode));
  // Adding one changes the low half to 0x9ABCDEF1, so two inodes under one path stay distinct.
  EXPECT_NE(lower_origin("/a/b", kInode), lower_origin("/a/b", kInode + 1));
  // Without an inode number the whole value is the path's hash, the same one a newly registered
  // node gets.
  EXPECT_EQ(lower_origin("/a/b", std::nullopt), path_hash("/a/b"));
}

TEST(PathHash, SpellingsOfOnePathShareOneValue) {
  // Empty and "." components add nothing to the hash, and a trailing slash counts as an empty one.
  // A ".." is not skipped in the same way, and the order of the components matters.
  const std::uint64_t plain = path_hash("/a/b");
  EXPECT_EQ(path_hash("/a//b"), plain);
  EXPECT_EQ(path_hash("/a/./b"), plain);
  EXPECT_EQ(path_hash("/a/b/"), plain);
  EXPECT_NE(path_hash("/a/../b"), plain);
  EXPECT_NE(path_hash("/ab"), plain) << "component boundaries count";
  EXPECT_NE(path_hash("/b/a"), plain);
}

}  // namespace
}  // namespace quorvelfs_core::vfs
