/*
 * Drives the create and snapshot handlers, and the cleanup after a failed allocation, against a
 * fake zfs tool, and compares whole reply texts and recorded argument lists. A test arranges
 * datasets, properties or scripted tool replies in zfs_, runs the handler's coroutine to its end,
 * and then reads the same fake back for what was run and what is left. Directories under the
 * mountpoints are real, so ownership and removal are checked on disk. The flush tests build a
 * ZfsContext of their own, because the flush is the part they replace.
 */
#include "qv_fs_snapshots_daemon/operations/zfs_allocation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qv_trace/capture.hpp"
#include "zfs_request_fixture.hpp"

namespace {

using namespace qv_fs_snapshots_daemon;
using namespace qv_fs_snapshots_daemon::operations;
using namespace qv_fs_snapshots_daemon::testing;
namespace fs = std::filesystem;
using qv_platform::HostCall;

// A uid other than the daemon's own, so that the owner of a directory shows whether it was handed
// over.
constexpr server::PeerCredentials kPeer{.effective_uid = 54321, .effective_gid = 54322};

// The settings of the default identity, in the order the commands must carry them: the tests
// compare whole argument lists, so a reordering here fails them.
const std::vector<std::string> kSettings = {"qv:owner=alice", "qv:branch=feature.x",
                                            "qv:lease-id=lease-1", "qv:lease-expires=1893456000",
                                            "qv:lifecycle=ephemeral-workspace"};

::uid_t owner_of(const fs::path& path) {
  // lstat reports on the entry itself and not on what a link points to. A failure is recorded but
  // does not stop the test; the caller then gets the uid of the zeroed struct.
  struct ::stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_uid;
}

class ZfsAllocation : public ZfsRequestTest {
 protected:
  // pool/ws is given a real directory as its mountpoint, because the tests look for a child's
  // directory below it and read or change its owner.
  void SetUp() override {
    ZfsRequestTest::SetUp();
    fs::create_directory(workspaces_);
    zfs_.add_dataset("pool/ws", {.mountpoint = workspaces_, .mounted = true});
  }

  // Runs the create handler to its reply. The default peer is the one whose uid the new directory
  // must get; nullopt leaves out the hand-over.
  types::Response create(const std::string& dataset,
                         const types::ZfsResourceIdentity& identity = owned_identity(),
                         std::optional<server::PeerCredentials> peer = kPeer) {
    return run(handle_zfs_create_owned(context_, dataset, identity, peer));
  }
  // Takes no peer, unlike create: a snapshot request has no directory to hand over.
  types::Response snapshot(const std::string& source, const std::string& name,
                           const types::ZfsResourceIdentity& identity = owned_identity()) {
    return run(handle_zfs_snapshot_owned(context_, source, name, identity));
  }

  // The protected mount root as the daemon keeps it, with a directory left
  // over under `dataset`'s name.
  fs::path plant_leftover_mountpoint(const std::string& dataset) {
    // The root has to be made first, since create_directory makes one level only and the leftover
    // lies inside it.
    fs::create_directory(mount_root_);
    // The mode a new directory gets depends on the umask of the test run; setting it afterwards
    // makes it 0755 in any case.
    fs::permissions(mount_root_, fs::perms(0755));
    fs::create_directory(protected_mountpoint(dataset));
    return protected_mountpoint(dataset);
  }

  // Only the path is formed here, from the base's dir_, which is constructed earlier; SetUp makes
  // the directory.
  fs::path workspaces_ = dir_.path() / "ws";
};

// Sending the same create twice must give the same reply with one create command, and the
// hand-over must be done both times.
TEST_F(ZfsAllocation, ARepeatedCreateAdoptsTheDatasetAndHandsItToThePeerAgain) {
  const std::string path = (workspaces_ / "task").string();
  EXPECT_EQ(create("pool/ws/task"), mounted_at(path));
  // Index 1, because one other command runs ahead of the create. The whole identity goes into the
  // create command itself, so the dataset does not exist for a moment without it.
  EXPECT_EQ(zfs_.calls().at(1),
            (std::vector<std::string>{"create", "-o", kSettings[0], "-o", kSettings[1], "-o",
                                      kSettings[2], "-o", kSettings[3], "-o", kSettings[4],
                                      "pool/ws/task"}));
  EXPECT_EQ(owner_of(path), kPeer.effective_uid);

  // Takes the directory back from the peer. Without this the last check would pass on the result
  // of the first request, even if adoption skipped the hand-over.
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  EXPECT_EQ(create("pool/ws/task"), mounted_at(path));
  EXPECT_EQ(zfs_.count("create"), 1U);
  EXPECT_EQ(owner_of(path), kPeer.effective_uid);
}

// With no peer to hand over to, the create still succeeds and the directory keeps the uid of the
// process that runs the test.
TEST_F(ZfsAllocation, WithoutAPeerTheDirectoryStaysTheDaemons) {
  const std::string path = (workspaces_ / "task").string();
  EXPECT_EQ(create("pool/ws/task", owned_identity(), std::nullopt), mounted_at(path));
  EXPECT_EQ(owner_of(path), ::geteuid());
}

// A dataset already under the requested name is adopted only if its identity fits; otherwise the
// reply names it and no changing command is run.
TEST_F(ZfsAllocation, ADatasetOfAnotherOwnerIsRefusedAndUntouched) {
  zfs_.add_dataset("pool/ws/task", {.mountpoint = workspaces_ / "task", .mounted = true});
  stamp("pool/ws/task");
  // After stamp the whole identity would match, so this one change is the sole ground for the
  // refusal.
  zfs_.set_property("pool/ws/task", "qv:owner", "bob");
  EXPECT_EQ(error_text(create("pool/ws/task")),
            "refusing to adopt existing ZFS dataset pool/ws/task: QV identity does not match");
  // The counts are unsigned, so a sum of zero means that none of the three commands was run.
  EXPECT_EQ(zfs_.count("create") + zfs_.count("destroy") + zfs_.count("set"), 0U);
  EXPECT_EQ(zfs_.local_property("pool/ws/task", "qv:owner"), "bob");
}

// The lifecycle is checked before the first query: the recorded calls are empty, so not even the
// presence of the dataset was asked for.
TEST_F(ZfsAllocation, ARetainedLifecycleIsRefusedBeforeAnyCommand) {
  EXPECT_EQ(error_text(create("pool/ws/task", owned_identity(kLeaseExpiry, "retained-snapshot"))),
            "invalid ZFS filesystem lifecycle: expected \"ephemeral-workspace\"; "
            "\"retained-snapshot\" is valid only for snapshots");
  EXPECT_TRUE(zfs_.calls().empty());
}

// pool/ws/gone is never added, so the tool refuses the create. Nothing exists under the name, and
// the reply therefore ends with the tool's error and has no cleanup suffix, while the directory
// left under the protected root is removed.
TEST_F(ZfsAllocation, AMissingParentFailsWithNothingAppendedAndNoMountpointLeft) {
  const fs::path leftover = plant_leftover_mountpoint("pool/ws/gone/task");
  EXPECT_EQ(error_text(create("pool/ws/gone/task")),
            "Failed to create ZFS dataset pool/ws/gone/task: cannot create "
            "'pool/ws/gone/task': parent does not exist");
  EXPECT_FALSE(zfs_.exists("pool/ws/gone/task"));
  EXPECT_FALSE(fs::exists(leftover));
}

// The child inherits "none" from pool/ws, so the create succeeds but gives no directory to use.
// The identity set by the create is the request's own, which is what lets the cleanup destroy the
// dataset.
TEST_F(ZfsAllocation, ACreatedButUnmountedDatasetIsReclaimed) {
  zfs_.set_mountpoint("pool/ws", "none");
  EXPECT_EQ(error_text(create("pool/ws/task")),
            "ZFS dataset was created but is not usable: ZFS dataset pool/ws/task has unusable "
            "mountpoint \"none\"; partial allocation was reclaimed");
  EXPECT_FALSE(zfs_.exists("pool/ws/task"));
  EXPECT_EQ(zfs_.count("destroy"), 1U);
}

// The create fails as in the test before, but here the cleanup cannot read whose dataset it is. In
// doubt it must keep the resource and add the reason to the reply.
TEST_F(ZfsAllocation, AnUnreadableIdentityDuringCleanupKeepsTheResource) {
  zfs_.set_mountpoint("pool/ws", "none");
  // Matches only the three-column identity query. The query for the mountpoint still gets its
  // answer, so the request reaches the cleanup before anything fails here.
  zfs_.tool().on("get -H -p -o property,value,source *",
                 {.err = "permission denied\n", .exit_status = 1});
  EXPECT_EQ(error_text(create("pool/ws/task")),
            "ZFS dataset was created but is not usable: ZFS dataset pool/ws/task has unusable "
            "mountpoint \"none\"; a same-name ZFS resource exists but its QV identity could not "
            "be verified, so resource cleanup was refused: failed to read QV identity for ZFS "
            "target pool/ws/task: permission denied");
  EXPECT_TRUE(zfs_.exists("pool/ws/task"));
  EXPECT_EQ(zfs_.count("destroy"), 0U);
}

// The reason in the middle of the reply is left open; the test pins the text before it and the
// cleanup result after it.
TEST_F(ZfsAllocation, AFailedHandOverIsCleanedUpLikeAFailedMount) {
  // The peer's directory is a symbolic link the hand-over refuses.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  // The link lies where the dataset's directory would be, below the mountpoint of pool/ws, and
  // leads to an existing directory, so following it would change the owner of something else.
  fs::create_directory_symlink(elsewhere, workspaces_ / "task");
  const std::string reply = error_text(create("pool/ws/task"));
  EXPECT_TRUE(reply.starts_with("ZFS dataset was created but ownership could not be assigned: "))
      << reply;
  EXPECT_TRUE(reply.ends_with("; partial allocation was reclaimed")) << reply;
  EXPECT_FALSE(zfs_.exists("pool/ws/task"));
}

// The cleanup of a failed allocation, by what is found under the name.
TEST_F(ZfsAllocation, CleanupDestroysOnlyOnACompleteIdentityMatch) {
  // The context "ctx" and the message "boom", as passed to the cleanup below, joined by a colon;
  // each case adds its own ending.
  constexpr std::string_view kPrefix = "ctx: boom";
  // arrange changes a dataset that otherwise matches the request completely, and kept says whether
  // it must still exist afterwards. Only the first case, which changes nothing, ends with the
  // dataset gone.
  struct Case {
    std::string name;
    std::function<void(FakeZfs&)> arrange;
    std::string appended;
    bool kept;
  };
  // The lambdas in the table capture this by reference, so it has to be declared before them and
  // outlive the loop.
  const std::string target = "pool/ws/task";
  const Case cases[] = {
      {"the request's own identity", [](FakeZfs&) {}, "; partial allocation was reclaimed", false},
      {"another expiry",
       [&](FakeZfs& zfs) { zfs.set_property(target, "qv:lease-expires", "1893456001"); },
       "; a same-name ZFS resource exists but its complete local QV identity does not match "
       "this request, so resource cleanup was refused",
       true},
      {"an inherited owner",
       [&](FakeZfs& zfs) { zfs.set_property(target, "qv:owner", "alice", "inherited from pool"); },
       "; a same-name ZFS resource exists but its complete local QV identity does not match "
       "this request, so resource cleanup was refused",
       true},
      {"a failing destroy",
       [](FakeZfs& zfs) {
         // The scripted reply takes the place of the fake's own destroy, so the dataset stays. The
         // next case scripts a success in the same way: the tool reports no error, and only a
         // second look at the name shows that the dataset is still there.
         zfs.tool().on("destroy *", {.err = "dataset is busy\n", .exit_status = 1});
       },
       "; additionally failed to destroy partial ZFS resource pool/ws/task: dataset is busy", true},
      {"a destroy that leaves it", [](FakeZfs& zfs) { zfs.tool().on("destroy *", {}); },
       "; exact cleanup reported success but ZFS resource pool/ws/task remains", true},
      {"unknown presence",
       [](FakeZfs& zfs) {
         // A denied listing does not prove that the name is free, so the cleanup may neither
         // report the resource as gone nor destroy it.
         zfs.tool().on("list -H -o name *", {.err = "permission denied\n", .exit_status = 1});
       },
       "; partial ZFS resource presence could not be verified, so resource cleanup was refused: "
       "failed to determine whether exact ZFS target pool/ws/task exists: permission denied",
       true},
  };
  // A new fake for each case keeps the scripted replies and changed properties of one case out of
  // the next. PATH must then name the new directory, or the runner would find the fixture's tool.
  for (const Case& each : cases) {
    qv_testkit::FakeBin bin;
    FakeZfs zfs(bin);
    const qv_testkit::ScopedEnv path("PATH", bin.path_with_system());
    zfs.add_dataset("pool/ws").add_dataset(target, {.mountpoint = workspaces_ / "task"});
    // Spelled out because stamp works on the fixture's zfs_ and not on this local fake.
    zfs.set_property(target, "qv:owner", "alice")
        .set_property(target, "qv:branch", "feature.x")
        .set_property(target, "qv:lease-id", "lease-1")
        .set_property(target, "qv:lease-expires", std::to_string(kLeaseExpiry))
        .set_property(target, "qv:lifecycle", "ephemeral-workspace");
    each.arrange(zfs);
    // The nullopt says that there is no staging directory to deal with; the next test covers that
    // argument.
    const std::string text = run(zfs_allocation_error_with_cleanup(
        context_, "boom", std::nullopt, "ctx", target, owned_identity()));
    EXPECT_EQ(text, std::string(kPrefix) + each.appended) << each.name;
    EXPECT_EQ(zfs.exists(target), each.kept) << each.name;
  }
}

// The directory may go when nothing was made, when the resource was destroyed, and when the
// resource belongs to another identity. It must stay when the request's own resource could not be
// destroyed, since that may still be mounted on it.
TEST_F(ZfsAllocation, CleanupRemovesTheStagingDirectoryUnlessTheResourceMayBeOnIt) {
  struct Case {
    std::string target;
    std::function<void(const std::string&)> arrange;
    bool staging_kept;
  };
  const Case cases[] = {
      {"pool/ws/nothing-made", [](const std::string&) {}, false},
      {"pool/ws/reclaimed",
       [&](const std::string& target) {
         zfs_.add_dataset(target);
         stamp(target);
       },
       false},
      {"pool/ws/another-identity",
       [&](const std::string& target) {
         zfs_.add_dataset(target);
         // One second more is enough to break the complete match. The resource is then not this
         // request's and is left alone, but the directory is still removed.
         stamp(target, owned_identity(kLeaseExpiry + 1));
       },
       false},
      {"pool/ws/destroy-failed",
       [&](const std::string& target) {
         zfs_.add_dataset(target);
         stamp(target);
         // The identity matches, so the cleanup does try the destroy and fails: the one case in
         // which the directory is kept.
         zfs_.tool().on("destroy *", {.err = "busy\n", .exit_status = 1});
       },
       true},
  };
  for (const Case& each : cases) {
    each.arrange(each.target);
    auto staging =
        prepare_created_temporary_zfs_mountpoint_in(runner_.host(), mount_root_, each.target);
    // Has to be an ASSERT, because the lines below read the value.
    ASSERT_TRUE(staging.has_value()) << staging.error();
    // Copied before the move: the cleanup takes over the object, and afterwards the path is needed
    // to see whether the directory is still there.
    const fs::path staged = staging->path();
    std::optional<CreatedTemporaryZfsMountpoint> held(*std::move(staging));
    (void)run(zfs_allocation_error_with_cleanup(context_, "boom", std::move(held), "ctx",
                                                each.target, owned_identity()));
    EXPECT_EQ(fs::exists(staged), each.staging_kept) << each.target;
  }
}

// A snapshot with the same stable identity counts as done, even if the request names another
// expiry. The stored one stays at kLeaseExpiry and is not raised by the 100 seconds asked for.
TEST_F(ZfsAllocation, ARepeatedSnapshotWithAnotherExpiryChangesNothing) {
  zfs_.add_snapshot("pool/ws@s1");
  stamp("pool/ws@s1");
  EXPECT_EQ(snapshot("pool/ws", "pool/ws@s1", owned_identity(kLeaseExpiry + 100)),
            types::success_reply());
  EXPECT_EQ(zfs_.count("snapshot") + zfs_.count("set"), 0U);
  EXPECT_EQ(zfs_.local_property("pool/ws@s1", "qv:lease-expires"), std::to_string(kLeaseExpiry));
  // Nothing is written to a new snapshot, so neither form of flush may be spent on the repeat.
  EXPECT_EQ(flush_host_->count(HostCall::Syncfs) + flush_host_->count(HostCall::Sync), 0U);
}

TEST_F(ZfsAllocation, ASnapshotIsTakenWithItsIdentityAfterTheFlush) {
  EXPECT_EQ(snapshot("pool/ws", "pool/ws@s1", owned_identity(kLeaseExpiry, "retained-snapshot")),
            types::success_reply());
  // Builds 12 arguments: the verb, five pairs of "-o" and a setting, and the name. At index 4 the
  // test 4 + 1 < 5 fails, so the last setting is the retained lifecycle in place of the one in
  // kSettings.
  std::vector<std::string> expected{"snapshot"};
  for (std::size_t index = 0; index < kSettings.size(); ++index) {
    expected.emplace_back("-o");
    expected.push_back(index + 1 < kSettings.size() ? kSettings[index]
                                                    : "qv:lifecycle=retained-snapshot");
  }
  expected.emplace_back("pool/ws@s1");
  // The snapshot is the last command run, so its identity comes with it and is not set in a later
  // step that could fail.
  EXPECT_EQ(zfs_.calls().back(), expected);
  EXPECT_EQ(zfs_.local_property("pool/ws@s1", "qv:lifecycle"), "retained-snapshot");
  EXPECT_EQ(flush_host_->count(HostCall::Syncfs), 1U);
}

// The two refusals are a missing source and a same-name snapshot of another branch; the shared
// count at the end shows that neither got as far as the snapshot command.
TEST_F(ZfsAllocation, SnapshotRefusals) {
  zfs_.add_snapshot("pool/ws@theirs");
  stamp("pool/ws@theirs");
  zfs_.set_property("pool/ws@theirs", "qv:branch", "other");
  EXPECT_EQ(error_text(snapshot("pool/gone", "pool/gone@s1")),
            "ZFS dataset pool/gone does not exist");
  EXPECT_EQ(error_text(snapshot("pool/ws", "pool/ws@theirs")),
            "refusing to adopt existing ZFS snapshot pool/ws@theirs: QV identity does not match");
  EXPECT_EQ(zfs_.count("snapshot"), 0U);
}

// The tool's error is appended without its trailing newline.
TEST_F(ZfsAllocation, AFailedSnapshotCommandReportsTheToolsError) {
  zfs_.tool().on("snapshot *", {.err = "out of space\n", .exit_status = 1});
  EXPECT_EQ(error_text(snapshot("pool/ws", "pool/ws@s1")),
            "Failed to create ZFS snapshot pool/ws@s1: out of space");
}

// Where the flush before a snapshot goes, by the source's mountpoint and the
// host's form of the per-file-system flush.
TEST_F(ZfsAllocation, TheFlushFollowsTheMountpointAndFallsBackToAGlobalSync) {
  enum class Form : std::uint8_t { linux_syncfs, macos };
  // The last two fields are the expected numbers of calls to syncfs and to the global sync. In
  // each case one of them is 1 and the other 0.
  struct Case {
    std::string name;
    Form form;
    std::string mountpoint;  // empty: the workspaces directory
    std::string message;
    std::size_t per_file_system;
    std::size_t global;
  };
  const Case cases[] = {
      {"Linux", Form::linux_syncfs, "", "flushed dirty pages on source dataset", 1, 0},
      {"macOS", Form::macos, "", "syncfs failed; falling back to global sync(2)", 0, 1},
      {"legacy", Form::linux_syncfs, "legacy", "could not resolve mountpoint, doing global sync(2)",
       0, 1},
      {"none", Form::linux_syncfs, "none", "could not resolve mountpoint, doing global sync(2)", 0,
       1},
  };
  for (const Case& each : cases) {
    // A new twin for each case, so that its call counts start at zero. Both flush forms are built
    // on it, and the context picks one.
    auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
    qv_platform::LinuxFileSystemFlush linux_flush(twin);
    qv_platform::MacosFileSystemFlush macos_flush(twin);
    // The cast gives the conditional a common type: the two flush classes are unrelated except
    // through their base, so without it the expression would not compile.
    const ZfsContext context{.runner = runner_,
                             .mount_root = mount_root_,
                             .flush = each.form == Form::macos
                                          ? static_cast<qv_platform::FileSystemFlush&>(macos_flush)
                                          : linux_flush,
                             .clock = clock_};
    zfs_.set_mountpoint("pool/ws",
                        each.mountpoint.empty() ? workspaces_.string() : each.mountpoint);
    twin->fail_next(HostCall::Sync, EIO);  // ignored, and spares the machine a real one
    qv_trace::CaptureSubscriber capture;
    const qv_trace::ScopedSubscriber installed(capture);
    run(sync_source_before_snapshot(context, "pool/ws"));
    std::vector<qv_trace::CapturedEvent> events;
    for (auto& event : capture.events()) {
      // Keeps only the events of the flush. An event without the field yields an empty text and
      // drops out, so other events do not disturb the count of one below.
      if (event.field("operation").value_or("").starts_with("zfs_snapshot_sync"))
        events.push_back(std::move(event));
    }
    ASSERT_EQ(events.size(), 1U) << each.name;
    EXPECT_EQ(events[0].message, each.message) << each.name;
    EXPECT_EQ(events[0].field("source"), "pool/ws") << each.name;
    // Only in this case is a per-file-system flush tried and refused, so its error is expected in
    // the event; for "legacy" and "none" there is no path to try.
    if (each.form == Form::macos) {
      EXPECT_EQ(events[0].field("error"), "syncfs is Linux-only");
    }
    EXPECT_EQ(twin->count(HostCall::Syncfs), each.per_file_system) << each.name;
    EXPECT_EQ(twin->count(HostCall::Sync), each.global) << each.name;
  }
}

// A flush that throws stands for a blocking task that did not finish.
class ThrowingFlush final : public qv_platform::FileSystemFlush {
 public:
  // Throws instead of returning an error in the expected value, which takes another path through
  // the caller than the refusal of the macOS form.
  std::expected<void, qv_base::ErrorChain> flush_mounted(const fs::path&) override {
    throw std::runtime_error("flush thread died");
  }
  // Counts the calls, so that the test can tell whether the global fallback was used.
  void flush_all() override { ++global; }
  int global = 0;
};

// The flush is a best effort: an exception from it is logged and must not fail the request.
TEST_F(ZfsAllocation, AFailedFlushTaskIsLoggedAndTheSnapshotStillTaken) {
  ThrowingFlush flush;
  const ZfsContext context{
      .runner = runner_, .mount_root = mount_root_, .flush = flush, .clock = clock_};
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  EXPECT_EQ(run(handle_zfs_snapshot_owned(context, "pool/ws", "pool/ws@s1", owned_identity())),
            types::success_reply());
  bool logged = false;
  for (const auto& event : capture.events()) {
    if (event.message == "sync task panicked") {
      logged = true;
      EXPECT_EQ(event.field("error"), "flush thread died");
      EXPECT_EQ(event.field("operation"), "zfs_snapshot_sync_join_failed");
    }
  }
  EXPECT_TRUE(logged);
  // A returned error leads to the global sync, as the macOS case above shows; an exception does
  // not.
  EXPECT_EQ(flush.global, 0);
  EXPECT_TRUE(zfs_.exists("pool/ws@s1"));
}

}  // namespace
