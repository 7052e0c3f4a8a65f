/*
 * Covers the questions put to the zfs tool and the delete, unmount and listing handlers that use
 * them, all against a fake tool. Two text parsers are tested on their own first. The queries then
 * turn the tool's output and exit status into a value, a presence or an error, and the handlers
 * turn such results into responses, with delete and unmount also clearing a dataset's leftover
 * mountpoint directory. Many tests read the recorded calls, because which commands ran, and with
 * which arguments, is part of what they check.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_queries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_domain_types/workspace.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_mountpoint.hpp"
#include "qv_fs_snapshots_daemon/operations/zfs_primitives.hpp"
#include "wire_bytes.hpp"
#include "zfs_fixture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::operations;
using qv_fs_snapshots_daemon::testing::text;
using qv_fs_snapshots_daemon::testing::ZfsTest;
namespace fs = std::filesystem;

// Names pool/gone, so it fits only the queries on that dataset.
constexpr std::string_view kMissing = "cannot open 'pool/gone': dataset does not exist";

TEST(ZfsAbsentErrors, OnlyTheToolsNotFoundAnswersCount) {
  // The phrases are found anywhere in the text and in any letter case, so the words that a failed
  // sudo fallback appends do not hide them. A refusal for another reason, or an empty text, is not
  // absence.
  const std::pair<std::string_view, bool> cases[] = {
      {"cannot open 'pool/x': dataset does not exist", true},
      {"cannot open 'pool/x@s': Snapshot Does Not Exist", true},
      {"cannot open 'tank': no such pool", true},
      {"could not find: No Such Dataset", true},
      {"cannot open 'pool/x': dataset does not exist; sudo fallback failed: sudo: a password is "
       "required",
       true},
      {"cannot destroy 'pool/x': filesystem has children", false},
      {"permission denied", false},
      {"", false},
  };
  for (const auto& [error, absent] : cases)
    EXPECT_EQ(is_absent_zfs_error(error), absent) << error;
}

TEST(ZfsSnapshotUsage, TwoCountsOrTheUnexpectedShapeError) {
  EXPECT_EQ(parse_zfs_snapshot_usage("1024\t4096\n"),
            (types::ZfsSnapshotUsageData{.used = 1024, .referenced = 4096}));
  // Leading blanks, a plus sign and a third field are all accepted: " +5  6 7" gives 5 and 6, and
  // the 7 is ignored.
  EXPECT_EQ(parse_zfs_snapshot_usage(" +5  6 7\n"),
            (types::ZfsSnapshotUsageData{.used = 5, .referenced = 6}));
  // A dash, a lone count, a negative count and empty output are refused. The message shows the
  // output with tabs and newlines escaped, so the damage stays visible on one line.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"-\t4096\n", "\"-\\t4096\\n\""},
      {"1024\n", "\"1024\\n\""},
      {"1024\t-1\n", "\"1024\\t-1\\n\""},
      {"", "\"\""},
  };
  for (const auto& [output, quoted] : refused) {
    EXPECT_EQ(
        parse_zfs_snapshot_usage(output).error().text(),
        std::string("zfs list output had unexpected shape; first 200 bytes: ").append(quoted));
  }
  // Of the 300 bytes only the first 200 are quoted, which keeps the message short however much the
  // tool prints.
  EXPECT_EQ(
      parse_zfs_snapshot_usage(std::string(300, 'x')).error().text(),
      "zfs list output had unexpected shape; first 200 bytes: \"" + std::string(200, 'x') + "\"");
}

using ZfsQueries = ZfsTest;

TEST_F(ZfsQueries, TheOriginIsTheOneLineOfAClone) {
  zfs_.add_dataset("pool/ws").add_snapshot("pool/ws@base");
  zfs_.add_dataset("pool/clone", {.origin = "pool/ws@base"});
  EXPECT_EQ(run(read_zfs_origin(runner_, "pool/clone")), "pool/ws@base");
  // A dataset that is not a clone has no origin to give, and that is an error here, not an empty
  // answer.
  EXPECT_EQ(run(read_zfs_origin(runner_, "pool/ws")).error().text(),
            "invalid origin returned for ZFS clone pool/ws");
  EXPECT_EQ(run(read_zfs_origin(runner_, "pool/gone")).error().text(),
            "failed to read origin for ZFS clone pool/gone: " + std::string(kMissing));
  // The scripted answer has two lines. Neither may be picked, since there would be no telling
  // which is the origin.
  zfs_.tool().on("get * origin pool/two", {.out = "pool/ws@a\npool/ws@b\n"});
  EXPECT_EQ(run(read_zfs_origin(runner_, "pool/two")).error().text(),
            "invalid origin returned for ZFS clone pool/two");
}

TEST_F(ZfsQueries, AMountedPathNeedsAUsableMountpointAndADirectory) {
  const fs::path directory = dir_.path() / "ws";
  fs::create_directory(directory);
  zfs_.add_dataset("pool/ws", {.mountpoint = directory, .mounted = true});
  EXPECT_EQ(run(mounted_zfs_path(runner_, "pool/ws")), directory.string());

  // The dataset still reports mounted=yes, so it is the mountpoint value alone that is refused.
  // None of these words is a path.
  for (const std::string unusable : {"none", "legacy", "-"}) {
    zfs_.set_mountpoint("pool/ws", unusable);
    EXPECT_EQ(run(mounted_zfs_path(runner_, "pool/ws")).error().text(),
              "ZFS dataset pool/ws has unusable mountpoint \"" + unusable + "\"");
  }
  zfs_.set_mountpoint("pool/ws", (dir_.path() / "missing").string());
  EXPECT_EQ(run(mounted_zfs_path(runner_, "pool/ws")).error().text(),
            "ZFS dataset pool/ws reports mounted=yes but mountpoint " +
                (dir_.path() / "missing").string() + " is not a directory");
  // The mountpoint is a good directory again, which leaves the mounted flag as the only cause of
  // the refusal.
  zfs_.set_mountpoint("pool/ws", directory.string()).set_mounted("pool/ws", false);
  EXPECT_EQ(run(mounted_zfs_path(runner_, "pool/ws")).error().text(),
            "ZFS dataset pool/ws remains mounted=\"no\" after creation");
  EXPECT_EQ(run(mounted_zfs_path(runner_, "pool/gone")).error().text(), kMissing);
}

TEST_F(ZfsQueries, PresenceTellsAbsenceFromAFailureToFindOut) {
  zfs_.add_dataset("pool/ws").add_snapshot("pool/ws@s");
  EXPECT_EQ(run(zfs_resource_presence(runner_, "pool/ws")), ZfsPresence::present);
  EXPECT_EQ(run(zfs_resource_presence(runner_, "pool/ws@s")), ZfsPresence::present);
  EXPECT_EQ(run(zfs_resource_presence(runner_, "pool/gone")), ZfsPresence::absent);
  EXPECT_EQ(run(zfs_resource_presence(runner_, "pool/ws@gone")), ZfsPresence::absent);
  EXPECT_TRUE(run(zfs_dataset_exists(runner_, "pool/ws")));
  EXPECT_FALSE(run(zfs_snapshot_exists(runner_, "pool/ws@gone")));

  // A failure that does not say "not found" leaves the question open. It must come back as an
  // error, as calling the target absent would let a caller take it for gone.
  zfs_.tool().on("list * pool/locked", {.err = "permission denied\n", .exit_status = 1});
  EXPECT_EQ(run(zfs_resource_presence(runner_, "pool/locked")).error().text(),
            "failed to determine whether exact ZFS target pool/locked exists: permission denied");
  // The second call belongs to the second query above. A name with @ is looked up with -t
  // snapshot.
  EXPECT_EQ(zfs_.calls().at(1),
            (std::vector<std::string>{"list", "-t", "snapshot", "-H", "-o", "name", "pool/ws@s"}));
}

TEST_F(ZfsQueries, AbsenceIsRecognisedInsideTheSudoFallbackText) {
  auto& sudo = bin_.add("sudo");
  sudo.otherwise({.err = "sudo: a password is required\n", .exit_status = 1});
  // The runner is told that it runs as uid 1000, so after zfs fails it tries again through sudo,
  // which is the fake that always refuses.
  const CommandRunner as_user(qv_platform::posix_host_calls(), [] { return ::uid_t{1000}; });
  EXPECT_EQ(run(zfs_resource_presence(as_user, "pool/gone")), ZfsPresence::absent);
  // One sudo call proves that the fallback ran, so the absence was recognised in the combined text
  // of both failures.
  EXPECT_EQ(sudo.calls().size(), 1U);
}

class ZfsPrimitives : public ZfsTest {
 protected:
  void SetUp() override {
    ZfsTest::SetUp();
    fs::create_directory(root_);
    // Set explicitly so that the umask plays no part; operations refuse a root that group or
    // others can write to.
    fs::permissions(root_, fs::perms(0755));
  }

  // A protected mountpoint directory left from an earlier operation.
  fs::path leftover_mountpoint(const std::string& dataset) {
    // Uses the same naming function as the mountpoint code, so the handlers find this directory by
    // the dataset's name.
    const fs::path path = root_ / qv_domain_types::workspace::zfs_clone_mount_component(dataset);
    fs::create_directory(path);
    return path;
  }

  types::Response destroy(const std::string& target, AbsentZfsTarget absent) {
    return run(handle_zfs_delete_inner(runner_, root_, target, absent));
  }
  types::Response unmount(const std::string& target, AbsentZfsTarget absent) {
    return run(handle_zfs_unmount_inner(runner_, root_, target, absent));
  }

  fs::path root_ = dir_.path() / "clones";
};

TEST_F(ZfsPrimitives, ARefusedAbsentTargetRunsNoDestroy) {
  EXPECT_EQ(destroy("pool/gone", AbsentZfsTarget::refused),
            types::error_reply("ZFS target pool/gone does not exist"));
  EXPECT_EQ(destroy("pool/ws@gone", AbsentZfsTarget::refused),
            types::error_reply("ZFS target pool/ws@gone does not exist"));
  // When absence is refused, the handler looks before it acts, and the missing target stops it
  // there.
  EXPECT_EQ(zfs_.count("destroy"), 0U);
  // The first target took a single listing, so the second call is the one for the snapshot.
  EXPECT_EQ(zfs_.calls().at(1),
            (std::vector<std::string>{"list", "-t", "snapshot", "pool/ws@gone"}));
}

TEST_F(ZfsPrimitives, AToleratedAbsentTargetIsDoneAndItsMountpointStillRemoved) {
  const fs::path leftover = leftover_mountpoint("pool/gone");
  EXPECT_EQ(destroy("pool/gone", AbsentZfsTarget::tolerated), types::success_reply());
  // When absence is tolerated there is no look beforehand: destroy runs at once and its "does not
  // exist" counts as done.
  EXPECT_EQ(zfs_.calls(), (std::vector<std::vector<std::string>>{{"destroy", "pool/gone"}}));
  // The directory goes although the dataset was already missing, so repeating an interrupted
  // delete completes the cleanup.
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(ZfsPrimitives, DestroyIsPlainAndReportsTheToolsRefusal) {
  zfs_.add_dataset("pool/ws").add_dataset("pool/ws/child");
  const fs::path leftover = leftover_mountpoint("pool/ws/child");
  // The child blocks the destroy because the command is not recursive. Tolerating absence does not
  // excuse any other refusal.
  EXPECT_EQ(destroy("pool/ws", AbsentZfsTarget::tolerated),
            types::error_reply(
                "Failed to delete ZFS dataset pool/ws: cannot destroy 'pool/ws': filesystem has "
                "children"));
  EXPECT_EQ(destroy("pool/ws/child", AbsentZfsTarget::refused), types::success_reply());
  EXPECT_FALSE(zfs_.exists("pool/ws/child"));
  EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(ZfsPrimitives, ASnapshotDestroyNeverTouchesTheMountRoot) {
  zfs_.add_dataset("pool/ws").add_snapshot("pool/ws@s");
  // A root no operation may use: a dataset destroy would fail on it.
  fs::permissions(root_, fs::perms(0775));
  EXPECT_EQ(destroy("pool/ws@s", AbsentZfsTarget::refused), types::success_reply());
  EXPECT_FALSE(zfs_.exists("pool/ws@s"));
  // The counterpart: with the same root the dataset delete fails, which shows that the snapshot
  // delete above did not check it.
  EXPECT_EQ(destroy("pool/ws", AbsentZfsTarget::refused),
            types::error_reply("ZFS mount root \"" + root_.string() +
                               "\" is not owned by the daemon with non-writable group/other "
                               "permissions"));
}

TEST_F(ZfsPrimitives, UnmountRunsOnlyForAMountedDataset) {
  zfs_.add_dataset("pool/idle").add_dataset("pool/busy", {.mounted = true});
  const fs::path leftover = leftover_mountpoint("pool/idle");
  // Nothing is mounted, so no unmount command runs, yet the request succeeds and the leftover
  // directory is still removed.
  EXPECT_EQ(unmount("pool/idle", AbsentZfsTarget::refused), types::success_reply());
  EXPECT_EQ(zfs_.count("unmount"), 0U);
  EXPECT_FALSE(fs::exists(leftover));

  EXPECT_EQ(unmount("pool/busy", AbsentZfsTarget::refused), types::success_reply());
  // The unmount is a plain one without a force option, and it is the last command sent.
  EXPECT_EQ(zfs_.calls().back(), (std::vector<std::string>{"unmount", "pool/busy"}));
  EXPECT_FALSE(zfs_.is_mounted("pool/busy"));
}

TEST_F(ZfsPrimitives, UnmountOfAnAbsentDatasetDependsOnTheFlag) {
  // The missing dataset is noticed when its mounted state is read, hence the wording of this
  // error.
  EXPECT_EQ(unmount("pool/gone", AbsentZfsTarget::refused),
            types::error_reply("Failed to determine whether ZFS dataset pool/gone is mounted: " +
                               std::string(kMissing)));
  const fs::path leftover = leftover_mountpoint("pool/gone");
  EXPECT_EQ(unmount("pool/gone", AbsentZfsTarget::tolerated), types::success_reply());
  EXPECT_FALSE(fs::exists(leftover));

  zfs_.add_dataset("pool/stuck", {.mounted = true});
  // The scripted answer stands in for a dataset in use, which the fake pool would otherwise
  // unmount.
  zfs_.tool().on("unmount pool/stuck", {.err = "cannot unmount 'pool/stuck': pool or dataset "
                                               "is busy\n",
                                        .exit_status = 1});
  // The flag covers absence only; a busy dataset is reported in either mode.
  EXPECT_EQ(unmount("pool/stuck", AbsentZfsTarget::tolerated),
            types::error_reply("Failed to unmount ZFS dataset pool/stuck: cannot unmount "
                               "'pool/stuck': pool or dataset is busy"));
}

types::Response snapshot_list(std::string_view json) {
  return types::response::ZfsSnapshotList{text(std::string(json))};
}

TEST_F(ZfsPrimitives, SnapshotListingsTrimNamesAndTreatAbsenceAsEmpty) {
  zfs_.add_dataset("pool/ws").add_snapshot("pool/ws@a");
  EXPECT_EQ(run(handle_list_zfs_snapshots(runner_, "pool/ws")), snapshot_list(R"(["pool/ws@a"])"));
  // -r includes the snapshots of datasets below the named one, and -H leaves out the header line,
  // which would otherwise be read as a name.
  EXPECT_EQ(zfs_.calls().back(), (std::vector<std::string>{"list", "-t", "snapshot", "-H", "-o",
                                                           "name", "-r", "pool/ws"}));
  // A missing dataset has no snapshots, so the answer is an empty list and not an error.
  EXPECT_EQ(run(handle_list_zfs_snapshots(runner_, "pool/gone")), snapshot_list("[]"));

  // The carriage return, the blank line and the outer spaces are dropped. The quote and backslash
  // belong to the name, so they are kept and escaped for JSON: "q\" becomes \"q\\\".
  zfs_.tool().on("list * pool/odd", {.out = "pool/odd@a\r\n\n  pool/odd@\"q\\\"  \n"});
  EXPECT_EQ(run(handle_list_zfs_snapshots(runner_, "pool/odd")),
            snapshot_list(R"(["pool/odd@a","pool/odd@\"q\\\""])"));
  // Only absence reads as an empty list; being denied access is still an error.
  zfs_.tool().on("list * pool/locked", {.err = "permission denied\n", .exit_status = 1});
  EXPECT_EQ(run(handle_list_zfs_snapshots(runner_, "pool/locked")),
            types::error_reply("Failed to execute zfs list: permission denied"));
}

TEST_F(ZfsPrimitives, SnapshotUsageAnswersTwoCountsOrTheToolsExit) {
  zfs_.add_dataset("pool/ws").add_snapshot("pool/ws@s", 1024, 4096);
  EXPECT_EQ(run(handle_zfs_list_snapshot(runner_, "pool/ws@s")),
            types::Response(types::response::ZfsSnapshotUsage{{.used = 1024, .referenced = 4096}}));
  // -p asks for exact byte counts. Without it zfs shortens sizes to forms such as 4K, which the
  // parser of plain integers would refuse.
  EXPECT_EQ(zfs_.calls().back(), (std::vector<std::string>{"list", "-t", "snapshot", "-H", "-p",
                                                           "-o", "used,referenced", "pool/ws@s"}));
  // Unlike the listing, a question about one snapshot treats its absence as a failure and passes
  // on the exit status with the tool's text.
  EXPECT_EQ(run(handle_zfs_list_snapshot(runner_, "pool/ws@gone")),
            types::error_reply("zfs list exited with status exit status: 1: cannot open "
                               "'pool/ws@gone': dataset does not exist"));
  // The tool exits successfully here, so the refusal comes from the parser and not from the exit
  // status.
  zfs_.tool().on("list * pool/ws@odd", {.out = "-\t4096\n"});
  EXPECT_EQ(
      run(handle_zfs_list_snapshot(runner_, "pool/ws@odd")),
      types::error_reply("zfs list output had unexpected shape; first 200 bytes: \"-\\t4096\\n\""));
}

}  // namespace
