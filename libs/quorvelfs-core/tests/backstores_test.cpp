// Host-directory backstores: what kinds are made and refused, the host tree
// operations, and no path that would leave the backstore root.

#include <gtest/gtest.h>

#include <fstream>

#include "fs_test_support.hpp"
#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::read_host_file;

// Creation is judged by what shows afterwards: the root path and host directory of a kind that is
// made, the error kind or whole message of one that is refused.
TEST(Backstores, CreationKindsAndRefusals) {
  qv_testkit::TempDir dir;
  // Neither `a` nor `a/b` exists yet, so success means the missing parents were made too.
  const auto host = storage::create_backstore(backstore_config::HostFs{dir.path() / "a/b", true});
  ASSERT_TRUE(host);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a/b"));
  EXPECT_EQ((*host)->root_path(), dir.path() / "a/b");
  const auto persistent = storage::create_backstore(backstore_config::Persistent{dir.path() / "s"});
  EXPECT_EQ((*persistent)->root_path(), dir.path() / "s/upper");
  // A regular file now stands where `file/x` needs a directory, so the host cannot make the root
  // and the failure arrives as Io.
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(storage::create_backstore(backstore_config::HostFs{dir.path() / "file/x", false})
                .error()
                .kind(),
            FsErrorKind::Io);
  EXPECT_EQ(storage::create_backstore(backstore_config::RamDisk{64}).error().display(),
            "io error: RamDisk backstore requires quorvelfs-backstore-macos; provision an APFS "
            "ramdisk at a higher level and use HostFs instead");
  EXPECT_EQ(
      storage::create_backstore(backstore_config::BumpAllocator{"/dev/x", 4096}).error().display(),
      "io error: BumpAllocator is a StorageBackend, not a Backstore; use "
      "BumpAllocatorBackend::new() or ::from_size() directly");

  // With no host directory behind it, the memory backstore has an empty root path and answers tree
  // operations with Unsupported instead of pretending to succeed.
  storage::InMemoryBackstore memory;
  EXPECT_EQ(memory.write_file("a", "b").error(), FsErrorKind::Unsupported);
  EXPECT_EQ(memory.reflink("/a", "/b").error(), FsErrorKind::Unsupported);
  EXPECT_TRUE(memory.root_path().empty());
  EXPECT_FALSE(memory.supports_native_reflink());

  // The same configuration has two outcomes: `create` accepts it, while `create_with_storage`
  // fails with Io even though it is handed a working storage backend.
  FsConfig ram_disk;
  ram_disk.backstore = backstore_config::RamDisk{1};
  EXPECT_TRUE(FsCore::create(ram_disk)) << "treated like memory without an overlay";
  EXPECT_EQ(FsCore::create_with_storage(ram_disk, std::make_shared<storage::InMemoryBackend>())
                .error()
                .kind(),
            FsErrorKind::Io);
}

TEST(Backstores, HostTreeOperations) {
  qv_testkit::TempDir dir;
  storage::HostFsBackstore backstore(dir.path(), false);
  // The directories `a` and `a/b` are made on the way, and the second write replaces the first
  // instead of failing on an existing file.
  ASSERT_TRUE(backstore.write_file("a/b/c", "one"));
  ASSERT_TRUE(backstore.write_file("a/b/c", "two"));
  EXPECT_EQ(read_host_file(dir.path() / "a/b/c"), "two");
  ASSERT_TRUE(backstore.create_symlink("l", "t"));
  EXPECT_EQ(backstore.create_symlink("l", "t").error().kind(), FsErrorKind::Io);
  EXPECT_EQ(backstore.reflink(dir.path() / "missing", dir.path() / "x").error(),
            FsErrorKind::NotFound);
  ASSERT_TRUE(backstore.reflink(dir.path() / "a/b/c", dir.path() / "copy/c"));
  EXPECT_EQ(read_host_file(dir.path() / "copy/c"), "two");

  const SnapshotId id = SnapshotId::from_parts(5, 6);
  // Each pair is a host source and its path inside the snapshot directory. The source `gone` does
  // not exist and is passed over without failing the call, whereas a source outside the root is
  // refused below.
  ASSERT_TRUE(backstore.snapshot_clonefile_materialize(
      id, {{dir.path() / "a/b/c", "a/b/c"}, {dir.path() / "gone", "gone"}}));
  EXPECT_EQ(read_host_file(dir.path() / "snapshots" / id.to_string() / "a/b/c"), "two");
  EXPECT_EQ(backstore.snapshot_clonefile_materialize(id, {{"/etc/hostname", "x"}}).error(),
            FsErrorKind::InvalidArgument);
}

// Safe form: no backstore operation reaches outside the backstore root.
TEST(Backstores, PathsThatWouldLeaveTheRootAreRefused) {
  // The root is a subdirectory, so a write that escaped by one level would land in the temporary
  // directory, where the test can look for it.
  qv_testkit::TempDir dir;
  std::filesystem::create_directories(dir.path() / "root");
  storage::HostFsBackstore backstore(dir.path() / "root", false);
  EXPECT_EQ(backstore.write_file("../escaped", "x").error(), FsErrorKind::InvalidArgument);
  EXPECT_EQ(backstore.write_file(dir.path() / "escaped", "x").error(),
            FsErrorKind::InvalidArgument);
  // The path climbs out in the middle: `a` goes one level down, the first `..` returns to the root
  // and the second leaves it.
  EXPECT_EQ(backstore.create_dir("a/../../up").error(), FsErrorKind::InvalidArgument);
  EXPECT_EQ(backstore.set_mode("/etc/passwd", 0777).error(), FsErrorKind::InvalidArgument);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escaped"));
  // An absolute path is not refused as such; it is accepted when it lies under the root.
  EXPECT_TRUE(backstore.write_file(dir.path() / "root/inside", "x"));
}

}  // namespace
}  // namespace quorvelfs_core::vfs
