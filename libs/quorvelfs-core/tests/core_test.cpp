/*
 * Checks the engine as a whole: what a new one contains, which configurations it refuses, how
 * replacing the lower directory treats files already copied up, and which events reach a sink. The
 * tests build their own engine and share no fixture, so none relies on what another left. Some
 * engine tests go through paths and handles as a process would, while others read the upper tree,
 * storage and configuration directly. Three tests need no engine and call the free helpers for
 * time conversion, directory creation and host file copies against fixed values or a real
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "fs_test_support.hpp"
#include "quorvelfs_core/host_files.hpp"
#include "quorvelfs_core/storage/in_memory_backend.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace quorvelfs_core::vfs {
namespace {

using testing::make_core;

TEST(FsCore, AFreshEngineHasTheDefaultBranchOverRootNodeThree) {
  FsConfig config;
  // These ids must come back as the owner of the root directory below, which shows that the root
  // takes its owner from the configuration.
  config.security.default_uid = 501;
  config.security.default_gid = 20;
  auto core = make_core(config);
  const auto branch = core->branches().branch(BranchId{0});
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->name, "default");
  EXPECT_EQ(branch->root, kRootNodeId);
  const auto root = core->upper_tree().node(BranchId{0}, kRootNodeId);
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_dir());
  EXPECT_EQ(root->mode, 0755u);
  // An empty directory conventionally counts two links: its own name and its "." entry.
  EXPECT_EQ(root->nlink, 2u);
  EXPECT_EQ(root->uid, 501u);
  EXPECT_EQ(root->gid, 20u);
  // The root holds id 3, so the first id handed out must be 4; a lower one could collide with the
  // root.
  EXPECT_EQ(core->upper_tree().allocate_node_id(), 4u);
  EXPECT_EQ(core->lower(), nullptr);
  EXPECT_TRUE(core->config().track_events);
  EXPECT_EQ(core->config().case_sensitivity, CaseSensitivity::InsensitivePreserving);

  const FsStats stats = core->stats();
  EXPECT_EQ(stats.branches, 1u);
  EXPECT_EQ(stats.snapshots, 0u);
  EXPECT_EQ(stats.open_handles, 0u);
  EXPECT_EQ(stats.spilled, 0u);
  // Compared with what the backend itself reports, not a fixed number, so the test holds whatever
  // a new engine stores.
  EXPECT_EQ(stats.memory, core->storage().usage_bytes().value());
}

TEST(FsCore, RefusesConfigurationsItCannotServe) {
  FsConfig no_lower_root;
  no_lower_root.overlay.enabled = true;
  EXPECT_EQ(FsCore::create(no_lower_root).error(), FsErrorKind::InvalidArgument);

  // None of these sizes is a power of two: 0 is empty, 3 is small and odd, and 4097 is one past
  // 4096.
  for (std::uint64_t block_size : {0ull, 3ull, 4097ull}) {
    FsConfig bump;
    bump.backstore = backstore_config::BumpAllocator{"/tmp/device", block_size};
    EXPECT_EQ(FsCore::create(bump).error(), FsErrorKind::InvalidArgument) << block_size;
    // A ready backend does not bypass the check: the configuration is judged even when the caller
    // supplies the storage.
    EXPECT_EQ(
        FsCore::create_with_storage(bump, std::make_shared<storage::InMemoryBackend>()).error(),
        FsErrorKind::InvalidArgument)
        << block_size;
  }

  // A root that is named but absent is an Io error, unlike the root left out above, which is an
  // invalid argument.
  FsConfig missing_root;
  missing_root.overlay.enabled = true;
  missing_root.overlay.lower_root = "/nonexistent/quorvelfs-lower";
  EXPECT_EQ(FsCore::create(missing_root).error(), FsErrorKind::Io);
}

TEST(FsCore, MemoryLimitBecomesTheBackendCapacity) {
  FsConfig config;
  config.memory.max_bytes_in_memory = 1234;
  EXPECT_EQ(make_core(config)->storage().capacity_bytes(), 1234u);
}

TEST(FsCore, SetOverlayRootInstallsALowerLayer) {
  qv_testkit::TempDir lower;
  auto core = make_core();
  // A refused root must leave the overlay off, so a failed call does not half switch the engine.
  EXPECT_EQ(core->set_overlay_root(lower.path() / "missing").error(), FsErrorKind::Io);
  EXPECT_FALSE(core->config().overlay.enabled);
  ASSERT_TRUE(core->set_overlay_root(lower.path()));
  EXPECT_NE(core->lower(), nullptr);
  EXPECT_TRUE(core->config().overlay.enabled);
  EXPECT_EQ(core->config().overlay.lower_root, lower.path());
}

// Lower files copied up only to be read give way to another lower tree,
// even after a snapshot shared their contents; a file written or given
// another mode keeps what it has, and a directory copied up to hold a read
// file goes with it, leaving no node behind.
TEST(FsCore, AnotherLowerRootReplacesCopiesMadeOnlyToRead) {
  const qv_testkit::TempDir lowers;
  const std::filesystem::path a = lowers.path() / "a";
  const std::filesystem::path b = lowers.path() / "b";
  std::filesystem::create_directories(a / "gone");
  std::filesystem::create_directories(b);
  // The contents under b are longer than those under a, so a stale size shows as well as stale
  // bytes: "lower a\n" is 8 bytes and "lower b, longer\n" is 16.
  const std::pair<std::filesystem::path, std::string> lower_files[] = {
      {a / "read.txt", "lower a\n"},         {a / "written.txt", "a\n"},
      {a / "chmodded.txt", "a\n"},           {a / "gone" / "deep.txt", "a\n"},
      {b / "read.txt", "lower b, longer\n"}, {b / "written.txt", "b, longer\n"},
      {b / "chmodded.txt", "b, longer\n"}};
  for (const auto& [path, bytes] : lower_files)
    std::ofstream(path) << bytes;
  auto core = make_core();
  ASSERT_TRUE(core->set_overlay_root(a));
  // These reads are what bring the files into the upper tree; without them the switch to b would
  // have no copies to replace.
  EXPECT_EQ(testing::read_path(*core, testing::kPid, "/read.txt"), "lower a\n");
  for (const char* path : {"/chmodded.txt", "/gone/deep.txt"})
    EXPECT_EQ(testing::read_path(*core, testing::kPid, path), "a\n") << path;
  const HandleId written = core->open(testing::kPid, "/written.txt", testing::read_write()).value();
  // Four bytes at offset 0 cover both bytes of "a\n", so the file reads exactly "mine" afterwards.
  ASSERT_TRUE(core->write(testing::kPid, written, 0, "mine"));
  ASSERT_TRUE(core->close(testing::kPid, written));
  // Only the mode changes here, yet that is enough to keep the file's old contents from a.
  ASSERT_TRUE(core->set_mode(testing::kPid, "/chmodded.txt", 0600));
  ASSERT_TRUE(core->snapshot_create("shares the copies"));

  ASSERT_TRUE(core->set_overlay_root(b));
  EXPECT_EQ(testing::read_path(*core, testing::kPid, "/read.txt"), "lower b, longer\n");
  EXPECT_EQ(core->getattr(testing::kPid, "/read.txt").value().size, 16u);
  EXPECT_EQ(testing::read_path(*core, testing::kPid, "/written.txt"), "mine");
  EXPECT_EQ(testing::read_path(*core, testing::kPid, "/chmodded.txt"), "a\n");
  // b has no "gone" directory, so once the copies are dropped neither the file nor its parent can
  // be found.
  EXPECT_EQ(testing::error_of(core->getattr(testing::kPid, "/gone/deep.txt")),
            FsError(FsErrorKind::NotFound));
  EXPECT_EQ(testing::error_of(core->getattr(testing::kPid, "/gone")),
            FsError(FsErrorKind::NotFound));
  EXPECT_TRUE(testing::nameless_nodes(*core).empty());
}

TEST(FsCore, PermissionTraceSwitchIsReadOnceFromTheEnvironment) {
  struct Case {
    const char* value;
    bool on;
  };
  // Only "1" and "true" in any letter case turn tracing on; the variable is set before each engine
  // is built, because construction is where the value must be picked up.
  for (const Case c : {Case{"1", true}, Case{"TRUE", true}, Case{"tRuE", true}, Case{"yes", false},
                       Case{"on", false}, Case{"0", false}, Case{nullptr, false}}) {
    if (c.value) {
      ::setenv("QUORVELFS_TRACE_PERMISSIONS", c.value, 1);
    } else {
      ::unsetenv("QUORVELFS_TRACE_PERMISSIONS");
    }
    EXPECT_EQ(make_core()->permissions().tracing(), c.on) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("QUORVELFS_TRACE_PERMISSIONS");
}

TEST(FsCore, FileTimesOfConvertsTicksSince1601) {
  // The ticks are 100 ns long and this many lie between 1601 and 1970. So 15 ticks past it give
  // 1500 ns, and 30000007 ticks give 3 s and 700 ns.
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  const ObjectMetadata info{kEpoch, kEpoch + 15, kEpoch + 10000000ULL * 3 + 7, kEpoch + 1};
  const auto times = file_times_of(info);
  ASSERT_TRUE(times);
  EXPECT_EQ(times->times[kBirthTime], 0);
  EXPECT_EQ(times->nsecs[kBirthTime], 0u);
  EXPECT_EQ(times->nsecs[kAccessTime], 1500u);
  EXPECT_EQ(times->times[kModifyTime], 3);
  EXPECT_EQ(times->nsecs[kModifyTime], 700u);
  EXPECT_EQ(times->nsecs[kChangeTime], 100u);
  // A single time one tick before 1970 makes the whole conversion yield nothing, even though the
  // other three are valid.
  EXPECT_FALSE(file_times_of({kEpoch, kEpoch - 1, kEpoch, kEpoch}));
}

TEST(FsCore, MakeDirAllCreatesAncestorsAndReportsFiles) {
  qv_testkit::TempDir dir;
  EXPECT_TRUE(make_dir_all(*qv_platform::posix_host_calls(), dir.path() / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a/b/c"));
  // Repeating the call on an existing directory succeeds.
  EXPECT_TRUE(make_dir_all(*qv_platform::posix_host_calls(), dir.path() / "a/b/c"));
  std::ofstream(dir.path() / "file") << "x";
  const auto refused = make_dir_all(*qv_platform::posix_host_calls(), dir.path() / "file/sub");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FsErrorKind::Io);
}

TEST(FsCore, CopyHostFileCopiesARegularFileAndRefusesAFifoWithoutWaiting) {
  qv_testkit::TempDir dir;
  auto& host = *qv_platform::posix_host_calls();
  std::ofstream(dir.path() / "file") << "bytes";
  ASSERT_TRUE(copy_host_file(host, dir.path() / "file", dir.path() / "copy"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "copy"), 5u);

  // Nothing ever opens the pipe for writing, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const auto refused = copy_host_file(host, dir.path() / "pipe", dir.path() / "pipe-copy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FsErrorKind::InvalidArgument);
  // The refusal must come before the destination is created, or an empty copy would remain.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pipe-copy"));
}

TEST(FsCore, EventsReachSinksOnlyWhenTracked) {
  auto core = make_core();
  auto recorder = std::make_shared<testing::EventRecorder>();
  core->event_sinks().add(1, recorder);
  // The byte 0xFF never occurs in UTF-8, so the event carries U+FFFD, encoded as EF BF BD, in its
  // place.
  core->emit_created("/bad\xff");
  core->emit_event(events::SnapshotCreated{SnapshotId::from_parts(1, 2), "snap"});
  ASSERT_EQ(recorder->seen.size(), 2u);
  EXPECT_EQ(recorder->seen[0], EventKind(events::Created{"/bad\xEF\xBF\xBD"}));

  FsConfig quiet;
  quiet.track_events = false;
  auto silent = make_core(quiet);
  auto unused = std::make_shared<testing::EventRecorder>();
  silent->event_sinks().add(1, unused);
  // Both ways of emitting are tried, since each must honour the switch.
  silent->emit_created("/a");
  silent->emit_event(events::Removed{"/a"});
  EXPECT_TRUE(unused->seen.empty());
}

}  // namespace
}  // namespace quorvelfs_core::vfs
