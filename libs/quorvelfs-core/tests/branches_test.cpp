// Snapshots, branches, listings and rename: the branch-snapshot model end to
// end in memory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "fs_test_support.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::read_write;

using testing::kDefault;

using testing::make_core;

// Writes through whatever branch `pid` works in, creating the file when opening fails. The ASSERT
// macros need a void function and return from this helper alone, so the calling test carries on
// after a failure here.
void write_file(FsCore& core, Pid pid, std::string_view path, std::string_view bytes) {
  auto handle = core.open(pid, path, read_write());
  if (!handle)
    handle = core.create(pid, path, read_write());
  ASSERT_TRUE(handle) << path << ": " << handle.error();
  // Without this a shorter text would keep the old tail: "x" written over "base" would read back
  // as "xase".
  ASSERT_TRUE(core.truncate(pid, path, 0));
  ASSERT_EQ(core.write(pid, *handle, 0, bytes), bytes.size());
  ASSERT_TRUE(core.close(pid, *handle));
}

// A failed open comes back as text in angle brackets, so a comparison in the caller prints the
// reason. One read of at most 256 bytes is made, so longer contents would be cut.
std::string read_file(FsCore& core, Pid pid, std::string_view path) {
  OpenOptions options;
  options.read = true;
  const auto handle = core.open(pid, path, options);
  if (!handle)
    return "<" + handle.error().display() + ">";
  std::string buffer(256, '\0');
  // The buffer must have its full size while `read` fills it; it is then cut to the count
  // returned, which drops the unused zero bytes.
  buffer.resize(core.read(pid, *handle, 0, buffer).value());
  EXPECT_TRUE(core.close(pid, *handle));
  return buffer;
}

// Keeps the order of the entries, which callers compare as part of the listing's contract.
std::vector<std::string> names_of(const std::vector<FsCore::ListingEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& [entry, attributes] : entries)
    names.push_back(entry.name);
  return names;
}

// The process id selects the branch: 10 and 20 are bound to the two branches, while 1 stays
// unbound and works in the default branch. All three use the same path, so any sharing of bytes
// after a write would show.
TEST(Snapshots, TwoBranchesWritingOnePathEachReadTheirOwnBytes) {
  auto core = make_core();
  write_file(*core, 1, "/shared.txt", "base");
  const SnapshotId snapshot = core->snapshot_create("base").value();
  const BranchId left =
      core->branch_create_from_snapshot_with_policy(snapshot, "left", {}, {}).value();
  const BranchId right =
      core->branch_create_from_snapshot_with_policy(snapshot, std::nullopt, {}, {}).value();
  TemporaryBranchBinding in_left(core->processes(), 10, left);
  TemporaryBranchBinding in_right(core->processes(), 20, right);
  write_file(*core, 10, "/shared.txt", "from the left");
  write_file(*core, 20, "/shared.txt", "right");
  EXPECT_EQ(read_file(*core, 10, "/shared.txt"), "from the left");
  EXPECT_EQ(read_file(*core, 20, "/shared.txt"), "right");
  EXPECT_EQ(read_file(*core, 1, "/shared.txt"), "base");

  // A branch made from the snapshot later still sees the snapshot's bytes.
  const BranchId late =
      core->branch_create_from_snapshot_with_policy(snapshot, std::nullopt, {}, {}).value();
  TemporaryBranchBinding in_late(core->processes(), 30, late);
  EXPECT_EQ(read_file(*core, 30, "/shared.txt"), "base");
}

// The handle stays open across the snapshot, so its next write must not reach the content the
// snapshot holds. "first" is five bytes long, which makes the write at offset 5 an append.
TEST(Snapshots, ASnapshotTakenWhileAHandleWritesKeepsItsBytes) {
  auto core = make_core();
  const HandleId handle = core->create(1, "/log", read_write()).value();
  ASSERT_TRUE(core->write(1, handle, 0, "first"));
  const SnapshotId snapshot = core->snapshot_create(std::nullopt).value();
  ASSERT_TRUE(core->write(1, handle, 5, " second"));
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, std::nullopt, {}, {}).value();
  TemporaryBranchBinding bound(core->processes(), 2, branch);
  EXPECT_EQ(read_file(*core, 2, "/log"), "first");
  EXPECT_EQ(read_file(*core, 1, "/log"), "first second");
}

TEST(Snapshots, ListingsEventsAndUnknownIds) {
  auto core = make_core();
  auto recorder = std::make_shared<testing::EventRecorder>();
  core->event_sinks().add(1, recorder);
  const SnapshotId named = core->snapshot_create("v1").value();
  // The last argument marks a snapshot as implicit: it is usable as a branch parent but left out
  // of `snapshot_list`.
  const SnapshotId unnamed = core->snapshot_create_inner(kDefault, std::nullopt, false).value();
  const SnapshotId hidden = core->snapshot_create_inner(kDefault, "implicit", true).value();
  EXPECT_EQ(core->snapshot_create_inner(BranchId{77}, "x", false).error(), FsErrorKind::NotFound);
  auto listed = core->snapshot_list();
  std::vector<std::pair<SnapshotId, std::optional<std::string>>> expected{{named, "v1"},
                                                                          {unnamed, std::nullopt}};
  // Both sides are sorted because the test makes no claim about the order in which snapshots are
  // listed.
  std::ranges::sort(listed);
  std::ranges::sort(expected);
  EXPECT_EQ(listed, expected);
  // Two ids made moments apart share their first four bytes, since an id begins with its creation
  // time.
  EXPECT_EQ(std::memcmp(named.bytes.data(), unnamed.bytes.data(), 4), 0) << "time first";
  // The three events are for the named, unnamed and implicit snapshots: hiding one from the list
  // does not silence its event, and the refused call for branch 77 adds none.
  EXPECT_EQ(recorder->seen.size(), 3u);
  EXPECT_EQ(recorder->seen[0], EventKind(events::SnapshotCreated{named, "v1"}));

  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(hidden, "b", {}, {}).value();
  EXPECT_EQ(recorder->seen.back(), EventKind(events::BranchCreated{branch, "b"}));
  // A default-constructed id names no snapshot, so the lookup fails before a branch is made; the
  // count of two below confirms it.
  EXPECT_EQ(core->branch_create_from_snapshot_with_policy(SnapshotId{}, {}, {}, {}).error(),
            FsErrorKind::NotFound);
  for (const auto& listing : core->branch_list()) {
    if (listing.id == branch) {
      EXPECT_FALSE(listing.parent) << "implicit parents are hidden";
    }
  }
  EXPECT_EQ(core->branch_list().size(), 2u);
}

// Walks one branch through refusal, forced deletion and a second deletion, checking after each
// step what remains of its record, its bound process and its node table.
TEST(Branches, DeletionRespectsBoundProcessesAndTheDefaultBranch) {
  auto core = make_core();
  const SnapshotId snapshot = core->snapshot_create(std::nullopt).value();
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, std::nullopt, {}, {}).value();
  {
    // Process 5 is bound just long enough for its child 6 to be registered. When the block ends, 6
    // is the process that still holds the branch and makes the unforced deletion Busy.
    TemporaryBranchBinding anchor(core->processes(), 5, branch);
    core->register_process_with_groups(6, 5, 501, 20, {});  // inherits the binding
  }
  ASSERT_EQ(core->processes().branch_of(6), branch);
  EXPECT_EQ(core->branch_delete(branch, false).error(), FsErrorKind::Busy);
  EXPECT_EQ(core->branch_list().size(), 2u);
  EXPECT_EQ(core->branch_delete(branch, true), 0u);
  EXPECT_EQ(core->processes().branch_of(6), kDefault) << "falls back to the default branch";
  EXPECT_EQ(core->branch_list().size(), 1u);
  EXPECT_EQ(core->branch_delete(branch, true).error(), FsErrorKind::NotFound);
  // The node table goes with the branch record; a leftover table would keep nodes that no branch
  // can reach.
  EXPECT_FALSE(core->node_tables()->lock()->branch_table(branch));

  EXPECT_EQ(core->branch_delete(kDefault, true).error(), FsErrorKind::OperationNotPermitted)
      << "unbound processes work in the default branch";
  EXPECT_TRUE(testing::resolve(*core, 1, "/"));
}

// An implicit snapshot lives as long as some branch was made from it. With two branches, deleting
// the first must leave it alone and deleting the second must remove both its record and its node
// table.
TEST(Branches, ReleasingTheLastBranchOfAnImplicitSnapshotDropsIt) {
  auto core = make_core();
  const SnapshotId implicit = core->snapshot_create_inner(kDefault, std::nullopt, true).value();
  const BranchId first =
      core->branch_create_from_snapshot_with_policy(implicit, {}, {}, {}).value();
  const BranchId second =
      core->branch_create_from_snapshot_with_policy(implicit, {}, {}, {}).value();
  ASSERT_TRUE(core->branch_delete(first, false));
  EXPECT_TRUE(core->branches().snapshot_map()->lock()->contains(implicit))
      << "still used by the second";
  ASSERT_TRUE(core->branch_delete(second, false));
  EXPECT_FALSE(core->branches().snapshot_map()->lock()->contains(implicit));
  EXPECT_FALSE(core->node_tables()->lock()->tables.contains(Scope::snapshot(implicit)));
}

// Gives each test a small host tree to use as the lower layer. `core` is null until the test calls
// `build` or assigns a core of its own.
class LowerTreeTest : public ::testing::Test {
 protected:
  // Must run before `core` is used. The host files are written first, so the core starts over a
  // complete lower tree, and tests may add further lower objects before they take a snapshot.
  void build(MaterializationMode mode, bool with_backstore = false) {
    std::filesystem::create_directories(lower() / "sub/inner");
    std::ofstream(lower() / "a.txt") << "lower a";
    std::ofstream(lower() / "Makefile") << "lower make";
    std::ofstream(lower() / "sub/one") << "1";
    std::ofstream(lower() / "sub/inner/two") << "2";
    // The target is relative, so the link text stays "one" wherever the directory holding it is
    // copied or moved.
    ASSERT_EQ(::symlink("one", (lower() / "sub/link").c_str()), 0);
    FsConfig config;
    config.overlay.enabled = true;
    config.overlay.lower_root = lower();
    config.overlay.materialization = mode;
    // The backstore lies beside the lower tree, not inside it; a later test shows that a nested
    // one turns eager copying off.
    if (with_backstore) {
      config.backstore = backstore_config::HostFs{dir.path() / "backstore", false};
    }
    core = make_core(config);
  }
  std::filesystem::path lower() const { return dir.path() / "lower"; }

  // Declared before `core` so that it is destroyed after it: members go in reverse order, and the
  // core may still use the tree while it shuts down.
  qv_testkit::TempDir dir;
  std::unique_ptr<FsCore> core;
};

TEST_F(LowerTreeTest, ListingsMergeLowerUpperAndWhiteoutsInByteOrder) {
  build(MaterializationMode::Lazy);
  // Beside a lower name another spelling of it is made through the branch's
  // directory only: through the root the name is taken.
  const HandleId made = core->create(Caller(1, kDefault), "/makefile", read_write()).value();
  ASSERT_EQ(core->write(1, made, 0, "upper make"), 10u);
  ASSERT_TRUE(core->close(1, made));
  write_file(*core, 1, "/Zeta", "z");
  write_file(*core, 1, "/aa", "aa");
  ASSERT_TRUE(core->unlink(1, "/a.txt"));
  const auto listing = core->readdir_plus(1, "/").value();
  // Capitals sort before small letters: 'M' is 0x4d, 'Z' is 0x5a and 'a' is 0x61, so "Zeta" comes
  // before "aa" and the two makefiles stand apart.
  EXPECT_EQ(names_of(listing),
            (std::vector<std::string>{"Makefile", "Zeta", "aa", "makefile", "sub"}))
      << "byte order; the upper makefile stands beside the lower Makefile, another file on a "
         "case-sensitive lower tree; a.txt is whited out";
  for (const auto& [entry, attributes] : listing) {
    if (entry.name == "makefile") {
      EXPECT_EQ(attributes.size, 10u) << "the upper attributes";
    }
  }
  EXPECT_EQ(names_of(core->readdir_plus(1, "/sub").value()),
            (std::vector<std::string>{"inner", "link", "one"}))
      << "a lower-only directory lists from the lower layer";
  EXPECT_EQ(core->readdir_plus(1, "/a.txt").error(), FsErrorKind::NotFound);

  ASSERT_TRUE(core->xattr_set(1, "/aa", "user.quorvelfs.rawname", "RAW\xff"));
  // Index 2 is the place of "aa" in the listing above. Sorted by its own bytes, "RAW\xff" would
  // come at index 1, between "Makefile" and "Zeta", so the raw name replaces the stored one
  // without moving the entry.
  EXPECT_EQ(names_of(core->readdir_plus_raw(1, "/").value())[2], "RAW\xff");
}

// A directory handle is bound to the node rather than the path it was opened by, gives one entry
// per call, and keeps answering with no entry once it has reached the end.
TEST_F(LowerTreeTest, DirectoryHandlesListOnceAndFollowTheirDirectory) {
  build(MaterializationMode::Lazy);
  ASSERT_TRUE(core->mkdir(1, "/d", 0755));
  write_file(*core, 1, "/d/x", "x");
  const HandleId handle = core->opendir(Caller(1, kDefault), "/d").value();
  ASSERT_TRUE(core->rename(1, "/d", "/moved", FsCore::kRenamePosix));
  EXPECT_EQ(core->readdir(1, handle).value()->name, "x") << "found by node after the move";
  EXPECT_EQ(core->readdir(1, handle).value(), std::nullopt);
  EXPECT_EQ(core->readdir(1, handle).value(), std::nullopt);

  // This directory has no upper entries, so the handle has to take its names from the lower layer.
  const HandleId lower_only = core->opendir(Caller(1, kDefault), "/sub").value();
  std::vector<std::string> names;
  while (const auto entry = core->readdir(1, lower_only).value())
    names.push_back(entry->name);
  // The merged listing promises byte order; here the names are sorted first, so the order of
  // single `readdir` calls is left open.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"inner", "link", "one"}));
  const HandleId file = core->create(1, "/f", read_write()).value();
  // The two refusals differ: reading entries from a file's handle is InvalidArgument, while
  // opening a file as a directory is NotADirectory.
  EXPECT_EQ(core->readdir(1, file).error(), FsErrorKind::InvalidArgument);
  EXPECT_EQ(core->opendir(Caller(1, kDefault), "/f").error(), FsErrorKind::NotADirectory);
}

// A lazy branch copies nothing when it is made. It reads through to the lower layer until a write
// gives it its own file, which the default branch does not see.
TEST_F(LowerTreeTest, LazyBranchesSeeTheLowerLayerUntilTheyChangeIt) {
  build(MaterializationMode::Lazy);
  const SnapshotId snapshot = core->snapshot_create(std::nullopt).value();
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {}).value();
  const Branch record = *core->branches().branch(branch);
  // Being sealed would cut the branch off from the lower tree, and with nothing copied the read of
  // "/sub/one" below would find no file.
  EXPECT_FALSE(record.sealed_from_lower);
  EXPECT_EQ(record.materialization_mode, MaterializationMode::Lazy);
  TemporaryBranchBinding bound(core->processes(), 2, branch);
  EXPECT_EQ(read_file(*core, 2, "/sub/one"), "1");
  write_file(*core, 2, "/sub/one", "changed");
  EXPECT_EQ(read_file(*core, 2, "/sub/one"), "changed");
  EXPECT_EQ(read_file(*core, 1, "/sub/one"), "1");
}

// Prepares each way an upper layer can differ from the lower one (a whiteout, an opaque directory,
// a replaced file) before the snapshot, then checks that the eager copy fills in the rest without
// undoing them.
TEST_F(LowerTreeTest, EagerBranchesCopyTheLowerTreeButNotWhatTheSnapshotRemoved) {
  build(MaterializationMode::Eager);
  // Opening a FIFO for reading normally blocks until a writer appears, so a copy that opened it
  // would hang this test.
  ASSERT_EQ(::mkfifo((lower() / "sub/pipe").c_str(), 0600), 0);
  ASSERT_TRUE(core->unlink(1, "/a.txt"));  // whiteout
  const auto refused = core->rmdir(1, "/sub/inner");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FsErrorKind::DirectoryNotEmpty);
  // `rmdir` refuses the directory because it still holds `two`, so the opaque mark is set directly
  // in the branch record. It has to be there before the snapshot, which hands it on to the new
  // branch. The lock is a temporary, released at the end of this statement.
  core->branches().branch_map()->lock()->at(kDefault).opaque_dirs.insert("/sub/inner");
  write_file(*core, 1, "/Makefile", "upper make");  // a lower name already upper
  const SnapshotId snapshot = core->snapshot_create(std::nullopt).value();
  const auto created = core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {});
  ASSERT_TRUE(created) << created.error();
  const BranchId branch = *created;
  const Branch record = *core->branches().branch(branch);
  EXPECT_TRUE(record.sealed_from_lower);
  EXPECT_EQ(record.materialization_mode, MaterializationMode::Eager);
  TemporaryBranchBinding bound(core->processes(), 2, branch);
  EXPECT_EQ(read_file(*core, 2, "/sub/one"), "1");
  EXPECT_EQ(core->readlink(2, "/sub/link"), "one");
  // Adding children to a directory normally updates both of these times, so equality means the
  // lower values were put in place despite the copying.
  for (const TimeIndex time : {kModifyTime, kChangeTime}) {
    EXPECT_EQ(core->getattr(2, "/sub")->times[time], core->getattr(1, "/sub")->times[time])
        << "a copied directory keeps the lower one's times";
  }
  EXPECT_EQ(core->getattr(2, "/sub/pipe")->special, (Special{Special::Kind::Fifo, 0}))
      << "copied as a FIFO, never opened";
  EXPECT_EQ(read_file(*core, 2, "/Makefile"), "upper make") << "the upper file is kept";
  EXPECT_EQ(core->getattr(2, "/a.txt").error(), FsErrorKind::NotFound) << "stays removed";
  EXPECT_EQ(core->getattr(2, "/sub/inner").error(), FsErrorKind::NotFound) << "stays hidden";
  // The branch no longer depends on the host tree.
  std::filesystem::remove_all(lower() / "sub");
  // The host file is gone by now, so these bytes come from a copy the branch owns and not from a
  // reference to the lower path.
  EXPECT_EQ(read_file(*core, 2, "/sub/one"), "1");
}

// With a backstore configured, an eager branch also leaves a host copy of the lower tree under the
// backstore root. Files and links are mirrored there; FIFOs and devices exist as nodes in the
// branch but have no entry in the mirror.
TEST_F(LowerTreeTest, EagerBranchesMirrorTheLowerTreeIntoTheBackstore) {
  build(MaterializationMode::Eager, true);
  ASSERT_EQ(::mkfifo((lower() / "sub/pipe").c_str(), 0600), 0);
  // A device node where the host lets this process make one (it reads as
  // empty; what matters is that the mirror never reads it).
  const bool with_device =
      ::mknod((lower() / "sub/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const SnapshotId snapshot = core->snapshot_create("s").value();
  const auto created = core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {});
  ASSERT_TRUE(created) << created.error();
  const auto mirror = dir.path() / "backstore";
  EXPECT_TRUE(std::filesystem::is_regular_file(mirror / "sub/inner/two"));
  EXPECT_TRUE(std::filesystem::is_symlink(mirror / "sub/link"));
  // `symlink_status` looks at the entry itself without following or opening it, so this holds when
  // nothing at all stands at that name.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(mirror / "sub/pipe")))
      << "a FIFO is not read into an empty file";
  if (with_device) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(mirror / "sub/null")));
  }
  TemporaryBranchBinding bound(core->processes(), 2, *created);
  EXPECT_EQ(core->getattr(2, "/sub/pipe")->special, (Special{Special::Kind::Fifo, 0}));
  // Reads as an implication: if the backstore can reflink natively, the snapshot must have its own
  // directory. Where it cannot, this passes either way, so the test does not depend on the host
  // file system.
  EXPECT_TRUE(std::filesystem::is_directory(mirror / "snapshots" / snapshot.to_string()) ||
              !core->backstore()->supports_native_reflink());
}

// Each lower object costs one status (read while listing its directory) and
// at most one open relative to its parent: no walk from the root, no second
// status. The attributes the listing read reach the branch's nodes.
TEST(EagerWalk, ReachesEachLowerObjectFromItsParentOnce) {
  qv_testkit::TempDir dir;
  const auto lower = dir.path() / "lower";
  constexpr int kDirectories = 4;
  constexpr int kFilesEach = 10;
  for (int d = 0; d < kDirectories; ++d) {
    const auto directory = lower / ("d" + std::to_string(d)) / "deeper";
    std::filesystem::create_directories(directory);
    for (int f = 0; f < kFilesEach; ++f)
      std::ofstream(directory / ("f" + std::to_string(f))) << "file " << d << "/" << f;
  }
  const auto sample = lower / "d2/deeper/f7";
  std::filesystem::permissions(sample, std::filesystem::perms::owner_read);
  // `utimensat` takes the access time first and the modification time second. Distinct seconds and
  // nanoseconds reveal a swap of the two or a loss of precision.
  const timespec times[2] = {{1'000'000, 5}, {2'000'000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sample.c_str(), times, 0), 0);

  FsConfig config;
  config.overlay.enabled = true;
  config.overlay.lower_root = lower;
  config.overlay.materialization = MaterializationMode::Eager;
  auto host = std::make_shared<qv_testkit::HostCallsTwin>();
  auto core = make_core(config, host);
  const SnapshotId snapshot = core->snapshot_create(std::nullopt).value();

  using qv_platform::HostCall;
  const auto calls = [&](HostCall call) { return host->count(call); };
  // Both baselines are taken after the snapshot and just before the branch is made, so the
  // differences below count the eager walk and not the setup.
  const std::size_t opens = calls(HostCall::Openat);
  const std::size_t statuses = calls(HostCall::Statx) + calls(HostCall::Fstatat);
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {}).value();

  // Each of the 4 top directories brings itself, its `deeper` and 10 files, so this is 4 * 12 = 48
  // objects.
  const std::size_t objects = kDirectories * (2 + kFilesEach);
  constexpr std::size_t kSetUp = 4;  // the root and what branch creation looks at
  // The limit is 48 + 4 = 52 opens. Opening every component from the root would take 1 for a top
  // directory, 2 for `deeper` and 3 for each file, or 4 * 33 = 132 in all, and would fail here.
  EXPECT_LE(calls(HostCall::Openat) - opens, objects + kSetUp);
  // The two status calls are added together, so the limit holds whichever of them the walk uses,
  // and using both for one object counts twice.
  EXPECT_LE(calls(HostCall::Statx) + calls(HostCall::Fstatat) - statuses, objects + kSetUp);

  TemporaryBranchBinding bound(core->processes(), 2, branch);
  EXPECT_EQ(read_file(*core, 2, "/d2/deeper/f7"), "file 2/7");
  const Attributes attributes = core->getattr(2, "/d2/deeper/f7").value();
  EXPECT_EQ(attributes.mode, 0400u);
  EXPECT_EQ(attributes.times[kModifyTime], (Timespec{2'000'000, 7}));
  EXPECT_EQ(attributes.times[kAccessTime], (Timespec{1'000'000, 5}));
}

// Sets up its own configuration because `build` puts the backstore outside the lower tree. A
// mirror placed inside the tree it copies would become part of its own source, so the branch falls
// back to lazy although eager was asked for.
TEST_F(LowerTreeTest, EagerWithABackstoreInsideTheLowerRootStaysLazy) {
  std::filesystem::create_directories(lower());
  FsConfig config;
  config.overlay.enabled = true;
  config.overlay.lower_root = lower();
  config.overlay.materialization = MaterializationMode::Eager;
  config.backstore = backstore_config::HostFs{lower() / ".backstore", false};
  std::ofstream(lower() / "file") << "x";
  core = make_core(config);
  const SnapshotId snapshot = core->snapshot_create(std::nullopt).value();
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {}).value();
  const Branch record = *core->branches().branch(branch);
  EXPECT_EQ(record.materialization_mode, MaterializationMode::Lazy);
  EXPECT_FALSE(record.sealed_from_lower);
}

// The steps build on one another: the refused renames must leave "/b", "/src" and "/full" as they
// were, since the later successful ones use them.
TEST(Rename, FilesAndDirectoriesUnderPosixRules) {
  auto core = make_core();
  write_file(*core, 1, "/a", "a");
  write_file(*core, 1, "/b", "b");
  ASSERT_TRUE(core->mkdir(1, "/empty", 0755));
  ASSERT_TRUE(core->mkdir(1, "/full", 0755));
  write_file(*core, 1, "/full/x", "x");
  ASSERT_TRUE(core->mkdir(1, "/src", 0755));
  ASSERT_TRUE(core->mkdir(1, "/src/in", 0755));

  ASSERT_TRUE(core->rename(1, "/a", "/b", FsCore::kRenamePosix));
  EXPECT_EQ(read_file(*core, 1, "/b"), "a");
  EXPECT_EQ(core->getattr(1, "/a").error(), FsErrorKind::NotFound);
  // The error is decided by the target when a file would replace a directory, and by the mismatch
  // the other way round when a directory would replace a file.
  EXPECT_EQ(core->rename(1, "/b", "/empty", FsCore::kRenamePosix).error(),
            FsErrorKind::IsADirectory);
  EXPECT_EQ(core->rename(1, "/src", "/b", FsCore::kRenamePosix).error(),
            FsErrorKind::NotADirectory);
  EXPECT_EQ(core->rename(1, "/src", "/full", FsCore::kRenamePosix).error(),
            FsErrorKind::DirectoryNotEmpty);
  // Moving a directory below itself would detach it from the root as a loop, so it is refused;
  // "/src/." is refused too, because its last component is not a real name.
  EXPECT_EQ(core->rename(1, "/src", "/src/in/side", FsCore::kRenamePosix).error(),
            FsErrorKind::InvalidArgument);
  EXPECT_EQ(core->rename(1, "/src/.", "/x", FsCore::kRenamePosix).error(),
            FsErrorKind::InvalidArgument);
  EXPECT_EQ(core->rename(1, "/b", "/" + std::string(1024, 'n'), FsCore::kRenamePosix).error(),
            FsErrorKind::NameTooLong);

  ASSERT_TRUE(core->rmdir(1, "/src/in"));
  // Each subdirectory adds a link to its parent through its `..`. The root loses one when "/src"
  // takes the place of "/empty", since two subdirectories become one.
  const std::uint32_t root_links = core->getattr(1, "/")->nlink;
  // The node id is taken now, because after the rename the path leads to the node that came from
  // "/src".
  const NodeId displaced = testing::resolve(*core, 1, "/empty")->node;
  ASSERT_TRUE(core->rename(1, "/src", "/empty", FsCore::kRenamePosix));
  EXPECT_EQ(core->getattr(1, "/")->nlink, root_links - 1);
  EXPECT_FALSE(core->upper_tree().node(kDefault, displaced)) << "the displaced directory is gone";

  ASSERT_TRUE(core->rename(1, "/empty", "/full/moved", FsCore::kRenamePosix));
  // An empty directory has 2 links, and the subdirectory moved in adds the third.
  EXPECT_EQ(core->getattr(1, "/full")->nlink, 3u) << "one link moved to the new parent";
  ASSERT_TRUE(core->rename(1, "/b", "/B", FsCore::kRenamePosix));
  EXPECT_EQ(names_of(core->readdir_plus(1, "/").value()), (std::vector<std::string>{"B", "full"}))
      << "a case-only rename changes the stored spelling";
  ASSERT_TRUE(core->rename(1, "/B", "/B", FsCore::kRenamePosix));
}

// Handles hold on to nodes, not names. After the rename one path leads to the mover, while the
// handle opened on the victim still reads a node that has no name left.
TEST(Rename, OpenHandlesFollowTheNodeAndDisplacedFilesLiveOn) {
  auto core = make_core();
  write_file(*core, 1, "/victim", "old");
  write_file(*core, 1, "/mover", "new");
  const HandleId on_victim = core->open(1, "/victim", read_write()).value();
  const HandleId on_mover = core->open(1, "/mover", read_write()).value();
  ASSERT_TRUE(core->rename(1, "/mover", "/victim", FsCore::kRenamePosix));
  std::string buffer(8, '\0');
  buffer.resize(core->read(1, on_victim, 0, buffer).value());
  EXPECT_EQ(buffer, "old") << "the displaced node survives for its handle";
  // Offset 3 is the end of "new", so the write through the old handle shows up under the new name
  // as "new!".
  ASSERT_TRUE(core->write(1, on_mover, 3, "!"));
  EXPECT_EQ(read_file(*core, 1, "/victim"), "new!");
}

// Here the flags are given bit by bit: 0 refuses any existing target, bit 1 permits replacing one,
// and kPosixSemantics changes how directories as targets are treated.
TEST(Rename, WindowsStyleRules) {
  auto core = make_core();
  write_file(*core, 1, "/a", "a");
  write_file(*core, 1, "/b", "b");
  ASSERT_TRUE(core->mkdir(1, "/d", 0755));
  ASSERT_TRUE(core->mkdir(1, "/e", 0755));
  ASSERT_TRUE(core->mkdir(1, "/f", 0755));
  write_file(*core, 1, "/f/x", "x");
  EXPECT_EQ(core->rename(1, "/a", "/b", 0).error(), FsErrorKind::AlreadyExists);
  // With the replace bit alone a directory target is AccessDenied. Adding kPosixSemantics gives
  // the POSIX error for the same pair, and lets the empty "/e" be replaced further down.
  EXPECT_EQ(core->rename(1, "/a", "/d", 1).error(), FsErrorKind::AccessDenied);
  EXPECT_EQ(core->rename(1, "/a", "/d", 1 | RenameFlags::kPosixSemantics).error(),
            FsErrorKind::IsADirectory);
  EXPECT_EQ(core->rename(1, "/d", "/f", 1 | RenameFlags::kPosixSemantics).error(),
            FsErrorKind::DirectoryNotEmpty);
  EXPECT_TRUE(core->rename(1, "/d", "/e", 1 | RenameFlags::kPosixSemantics));
  EXPECT_TRUE(core->rename(1, "/a", "/b", 1));
  // Without the replace bit, "/B" matches the existing "/b" by case-insensitive lookup and counts
  // as taken, even though it is the file being renamed. kRenamePosix allows the same change of
  // case in the test above.
  EXPECT_EQ(core->rename(1, "/b", "/B", RenameFlags::kPosixSemantics).error(),
            FsErrorKind::AlreadyExists);
}

TEST(Rename, InsideABranchAndAcrossBranches) {
  auto core = make_core();
  write_file(*core, 1, "/doc", "text");
  const SnapshotId snapshot = core->snapshot_create(std::nullopt).value();
  const BranchId branch =
      core->branch_create_from_snapshot_with_policy(snapshot, {}, {}, {}).value();
  // The caller names the branch explicitly, so process 1 needs no binding; its plain calls below
  // still work in the default branch.
  ASSERT_TRUE(core->rename(Caller(1, branch), "/doc", "/renamed", FsCore::kRenamePosix));
  EXPECT_TRUE(core->resolver().resolve(branch, "/renamed", std::nullopt));
  EXPECT_EQ(read_file(*core, 1, "/doc"), "text") << "the default branch is untouched";
  EXPECT_EQ(testing::resolve(*core, 1, "/renamed").error(), FsErrorKind::NotFound);
}

// Safe form: the sticky-directory rule holds for renames inside a branch.
TEST(Rename, InBranchRenameHonoursStickyDirectories) {
  // The rule depends on permission enforcement, so it is switched on here. In a sticky directory
  // anyone with write access may create a file, but renaming it takes its owner, the directory's
  // owner or root.
  FsConfig config;
  config.security.enforce_posix_permissions = true;
  auto core = make_core(config);
  qv_testkit::TempDir logs;
  core->permissions().sticky_log().set_path(logs.path() / "sticky.log");
  // Process 1 runs as user 0 and makes the directory; 2 and 3 are different users in the same
  // group 20, so a shared group is not enough to move the other's file.
  core->register_process_with_groups(1, 1, 0, 0, {});
  core->register_process_with_groups(2, 2, 501, 20, {});
  core->register_process_with_groups(3, 3, 502, 20, {});
  ASSERT_TRUE(core->mkdir(1, "/tmp", 01777));
  OpenOptions options;
  options.write = true;
  ASSERT_TRUE(core->close(2, core->create(2, "/tmp/owned", options).value()));
  EXPECT_EQ(
      core->rename(Caller(3, kDefault), "/tmp/owned", "/tmp/stolen", FsCore::kRenamePosix).error(),
      FsErrorKind::AccessDenied);
  // The same rename with a plain process id instead of an explicit branch: both ways in must apply
  // the rule, or one would get round it.
  EXPECT_EQ(core->rename(3, "/tmp/owned", "/tmp/stolen", FsCore::kRenamePosix).error(),
            FsErrorKind::AccessDenied);
  EXPECT_TRUE(core->rename(Caller(2, kDefault), "/tmp/owned", "/tmp/mine", FsCore::kRenamePosix));
}

// Nothing in the lower tree lies under "/moved", so the directory's contents have to be brought
// into the upper layer at every depth before the new name can serve them. The read two levels down
// checks that the copy is not limited to direct children.
TEST_F(LowerTreeTest, RenamingALowerDirectoryMaterialisesItsContents) {
  build(MaterializationMode::Lazy);
  ASSERT_TRUE(core->rename(1, "/sub", "/moved", FsCore::kRenamePosix));
  EXPECT_EQ(read_file(*core, 1, "/moved/inner/two"), "2");
  EXPECT_EQ(core->readlink(1, "/moved/link"), "one");
  EXPECT_EQ(core->getattr(1, "/sub").error(), FsErrorKind::NotFound) << "the old name is hidden";
  EXPECT_EQ(names_of(core->readdir_plus(1, "/moved").value()),
            (std::vector<std::string>{"inner", "link", "one"}));
  // A single lower file follows the same course: its bytes appear under the new name, and the old
  // one must be hidden or the lower file would show through again.
  ASSERT_TRUE(core->rename(1, "/a.txt", "/b.txt", FsCore::kRenamePosix));
  EXPECT_EQ(read_file(*core, 1, "/b.txt"), "lower a");
  EXPECT_EQ(core->getattr(1, "/a.txt").error(), FsErrorKind::NotFound);
}

}  // namespace
}  // namespace quorvelfs_core::vfs
