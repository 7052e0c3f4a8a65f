/*
 * Checks the files kept in the FUSE runtime directory and the texts built for errors and status.
 * The environment names the directory; prepare creates it, records the held mount point and
 * returns the paths through which the status, pid, log and configuration are then written. A
 * descriptor carries the checked directory between these steps, so tests can rename, remove or
 * replace entries in between and look at what ends up on disk. Failures to write the status or pid
 * file show up as trace warnings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "qv_domain_types/workspace.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/fuse_error.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/fuse_manager/supervisor_status.hpp"
#include "qv_fs_snapshots_daemon/held_directory.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qv_fs_snapshots_daemon;
using fuse_manager::FuseError;
using fuse_manager::FuseMountState;
using fuse_manager::FuseRuntimePaths;
using fuse_manager::FuseSupervisorState;
using qv_fs_snapshots_daemon::testing::text;
namespace fs = std::filesystem;

using qv_testkit::read_file;

struct StatOf {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
// Uses lstat, so a symbolic link is described itself and not its target. The mask 07777 removes
// the file type bits, which lets a directory's mode be compared with a plain 0755.
StatOf stat_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

class FuseRuntimeFiles : public ::testing::Test {
 protected:
  // Asks as root by default. The mount point is the same directory that held_mount_point() opens,
  // so request and descriptor agree.
  types::QuorvelFsFuseMountRequest request(std::uint32_t uid = 0, std::uint32_t gid = 0) const {
    types::QuorvelFsFuseMountRequest made;
    made.mount_point = text((scratch_.path() / "mnt").string());
    made.uid = uid;
    made.gid = gid;
    return made;
  }

  // The requested mount point, held as the request's check holds it.
  HeldDirectory held_mount_point() const {
    const fs::path mount_point = scratch_.path() / "mnt";
    // Does nothing when the directory is already there, so one test can hold the same mount point
    // twice.
    fs::create_directories(mount_point);
    // O_PATH gives a descriptor that stands for the directory without opening it for reading. It
    // stays with that directory through a rename.
    auto held = hold_directory(*qv_platform::posix_host_calls(), mount_point, O_PATH | O_CLOEXEC);
    EXPECT_TRUE(held) << held.error();
    return *std::move(held);
  }

  qv_testkit::TempDir scratch_{"qv-fuse-runtime"};
  // Neither a nor b exists, so prepare has to create the whole chain of parents.
  fs::path runtime_ = scratch_.path() / "a" / "b" / "runtime";
  qv_testkit::ScopedEnv runtime_env_{"QUORVELFS_FUSE_RUNTIME_DIR", runtime_.string()};
};

TEST(FuseError, DisplayTexts) {
  // Limits are printed in seconds, with a fraction where one is needed: 15000 ms becomes 15s and
  // 2500 ms becomes 2.5s. Runtime, spawn and I/O errors put a fixed prefix before the detail they
  // were given.
  const std::pair<FuseError, std::string> cases[] = {
      {FuseError::already_mounted("/Volumes/qv"),
       "QuorvelFS FUSE host already mounted elsewhere (/Volumes/qv)"},
      {FuseError::runtime("boom"), "failed to prepare runtime: boom"},
      {FuseError::spawn("No such file or directory (os error 2)"),
       "failed to spawn quorvelfs-fuse-host: No such file or directory (os error 2)"},
      {FuseError::timeout(15000ms), "mount did not become ready within 15s"},
      {FuseError::timeout(2500ms), "mount did not become ready within 2.5s"},
      {FuseError::cancelled(), "operation cancelled"},
      {FuseError::io("mkdirat \"/x\": Permission denied (os error 13)"),
       "I/O error: mkdirat \"/x\": Permission denied (os error 13)"},
  };
  for (const auto& [error, expected] : cases)
    EXPECT_EQ(error.display(), expected);
}

TEST(PathFromBytes, AcceptsUtf8AndNamesTheFirstBadSequence) {
  // The bytes C3 A9 form one valid two-byte character and pass through unchanged.
  EXPECT_EQ(fuse_manager::path_from_bytes(text("/Volumes/caf\xC3\xA9")),
            fs::path("/Volumes/caf\xC3\xA9"));
  // The characters of /ok/ take the indexes 0 to 3, so the bad byte is found at 4. FF cannot begin
  // a UTF-8 sequence, hence the length of 1.
  EXPECT_EQ(fuse_manager::path_from_bytes(text("/ok/\xFF")),
            std::unexpected(qv_base::ErrorChain(std::string(
                "invalid UTF-8 path: invalid utf-8 sequence of 1 bytes from index 4"))));
}

TEST_F(FuseRuntimeFiles, PrepareCreatesMissingParentsAndRecordsTheMountPoint) {
  const auto paths = FuseRuntimePaths::prepare(held_mount_point());
  ASSERT_TRUE(paths) << paths.error().display();
  EXPECT_EQ(stat_of(runtime_).mode, 0755U);
  EXPECT_EQ((*paths)->log_path, runtime_ / "quorvelfs-fuse-host.log");
  EXPECT_EQ((*paths)->pid_path, runtime_ / "quorvelfs-fuse-host.pid");
  // The whole file is compared, so the record is the bare path without a line end.
  EXPECT_EQ(read_file(runtime_ / "mountpoint"), (scratch_.path() / "mnt").string());
}

TEST_F(FuseRuntimeFiles, TheDirectoryStaysTheDaemonsWhoeverAsks) {
  QV_SKIP_UNLESS_ROOT();
  // prepare is given the held directory and nothing about the requester, so the owner of the
  // runtime directory cannot depend on who asks.
  ASSERT_TRUE(FuseRuntimePaths::prepare(held_mount_point()));
  EXPECT_EQ(stat_of(runtime_).uid, 0U);
  EXPECT_EQ(stat_of(runtime_).gid, 0U);

  // Handed out once, with a log of its owner's own in it: the directory is
  // taken back, and the host's output goes to a new log of root's.
  ASSERT_EQ(::chown(runtime_.c_str(), 4242, 4343), 0);
  const fs::path log = runtime_ / "quorvelfs-fuse-host.log";
  { std::ofstream(log) << "the owner's"; }
  ASSERT_EQ(::chown(log.c_str(), 4242, 4343), 0);
  const auto paths = FuseRuntimePaths::prepare(held_mount_point());
  ASSERT_TRUE(paths) << paths.error().display();
  EXPECT_EQ(stat_of(runtime_).uid, 0U);
  // Opening must not go on with the file of uid 4242: its old text would stand before the new
  // output, and its owner could still change the log.
  const auto opened = (*paths)->open_log();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(::write(opened->get(), "root's", 6), 6);
  EXPECT_EQ(stat_of(log).uid, 0U);
  EXPECT_EQ(read_file(log), "root's");
}

// The record names the directory the request's check held, where it is
// now: a peer that renames its mount point away after the check and puts
// another directory at the old name cannot make the record name that one.
TEST_F(FuseRuntimeFiles, TheMountPointRecordNamesTheHeldDirectoryWhereverItWasMoved) {
  // One descriptor serves both calls of prepare below, so it is passed on without being moved
  // from.
  const HeldDirectory held = held_mount_point();
  fs::rename(scratch_.path() / "mnt", scratch_.path() / "mnt-moved");
  // A different directory now has the requested name. A record made from the name would show mnt,
  // one made from the descriptor shows mnt-moved.
  fs::create_directory(scratch_.path() / "mnt");
  const auto paths = FuseRuntimePaths::prepare(held);
  ASSERT_TRUE(paths) << paths.error().display();
  EXPECT_EQ(read_file(runtime_ / "mountpoint"), (scratch_.path() / "mnt-moved").string());

  // Removed since it was held, it has no name to record (the supervisor
  // then refuses to mount on it).
  fs::remove(runtime_ / "mountpoint");
  fs::remove(scratch_.path() / "mnt-moved");
  // A directory without a name is no error at this stage: prepare succeeds and just leaves the
  // record out.
  ASSERT_TRUE(FuseRuntimePaths::prepare(held));
  EXPECT_FALSE(fs::exists(runtime_ / "mountpoint"));
}

TEST_F(FuseRuntimeFiles, StatusDocumentShowsEveryMemberInOrder) {
  auto host_fs = request();
  host_fs.backstore = types::HostFsBackstore{{text("/srv/store"), false}};
  const auto paths = FuseRuntimePaths::prepare(held_mount_point());
  ASSERT_TRUE(paths);
  FuseSupervisorState status;
  // Pid 0 and two restarts, as in the wait between two hosts. An absent error is written as null
  // and not as an empty string.
  fuse_manager::update_status(status, host_fs, **paths, FuseMountState::BackingOff, 0, 2,
                              std::nullopt);
  // The text is compared as a whole, which fixes the order of the members, the indent of two
  // spaces and the absence of a line end.
  EXPECT_EQ(read_file(runtime_ / "status.json"),
            "{\n  \"state\": \"backing_off\",\n  \"mount_point\": \"" +
                (scratch_.path() / "mnt").string() +
                "\",\n  \"pid\": 0,\n  \"restart_count\": 2,\n  \"log_path\": \"" +
                (runtime_ / "quorvelfs-fuse-host.log").string() + "\",\n  \"runtime_dir\": \"" +
                runtime_.string() +
                "\",\n  \"last_error\": null,\n  \"backstore\": \"HostFs(root=/srv/store, "
                "prefer_native_snapshots=false)\"\n}");

  // The second update replaces the contents of the file and changes the state from which the reply
  // below is built.
  fuse_manager::update_status(status, host_fs, **paths, FuseMountState::Failed, 0, 3, "gone");
  // The snapshot is joined with the request and the paths to form the wire status, where Failed
  // becomes the number 5.
  const auto reply = status.snapshot().to_status(host_fs, **paths);
  EXPECT_EQ(reply.state, 5);
  EXPECT_EQ(reply.last_error, text("gone"));
  EXPECT_EQ(reply.backstore, host_fs.backstore);
  EXPECT_NE(read_file(runtime_ / "status.json").find("\"last_error\": \"gone\""),
            std::string::npos);
}

TEST(FuseStatusDocument, NamesEveryBackstoreAndUnknownStates) {
  types::QuorvelFsFuseStatusData status;
  // A backstore is shown as one string with its settings in parentheses; the 512 of the RAM disk
  // is printed in MiB.
  const std::pair<types::QuorvelFsFuseBackstore, std::string> backstores[] = {
      {types::InMemoryBackstore{}, "\"InMemory\""},
      {types::RamDiskBackstore{{512}}, "\"RamDisk(512MiB)\""},
      {types::HostFsBackstore{{text("/r"), true}},
       "\"HostFs(root=/r, prefer_native_snapshots=true)\""},
  };
  for (const auto& [backstore, expected] : backstores) {
    status.backstore = backstore;
    EXPECT_NE(fuse_manager::status_document(status).find("\"backstore\": " + expected),
              std::string::npos)
        << expected;
  }
  // A number that has no name is written as unknown, so the document can still be produced.
  status.state = 9;
  EXPECT_NE(fuse_manager::status_document(status).find("\"state\": \"unknown\""),
            std::string::npos);
}

TEST_F(FuseRuntimeFiles, AHostFsBackstoreReachesTheConfigurationAsTheHeldDirectory) {
  const fs::path store = scratch_.path() / "store";
  fs::create_directory(store);
  auto host_fs = request();
  host_fs.backstore = types::HostFsBackstore{{text(store.string()), true}};
  host_fs.writeback_cache = true;
  const auto paths = FuseRuntimePaths::prepare(held_mount_point());
  ASSERT_TRUE(paths);
  const auto held = hold_directory(*qv_platform::posix_host_calls(), store, O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(held);
  // The configuration is built through a pointer to the held store, so held has to live at least
  // until this call is done.
  ASSERT_TRUE((*paths)->persist_config(types::fs_host_config_for_mount(host_fs, &*held)));
  const std::string config = read_file(runtime_ / "fs-config.json");
  // The host gets the path through the descriptor and not the requested one, so putting another
  // directory at the old name does not change what it opens. The path works as long as the
  // descriptor stays open.
  EXPECT_NE(config.find("\"Persistent\": {\n      \"root\": \"" + held->tool_path + "\""),
            std::string::npos);
  EXPECT_NE(config.find("\"writeback_cache\": true"), std::string::npos);
}

TEST_F(FuseRuntimeFiles, FilesPlantedInTheDirectoryAreNeverWrittenThrough) {
  const auto paths = FuseRuntimePaths::prepare(held_mount_point());
  ASSERT_TRUE(paths);
  const fs::path victim = scratch_.path() / "victim";
  { std::ofstream(victim) << "precious"; }
  // The links take the places of files that have not been written yet. A write that followed them
  // would change the victim with the daemon's rights.
  fs::create_symlink(victim, runtime_ / "status.json");
  fs::create_symlink(victim, runtime_ / "quorvelfs-fuse-host.pid");
  // Installed after prepare, so the captured events belong to the two writes below.
  qv_trace::CaptureSubscriber capture;
  qv_trace::ScopedSubscriber installed(capture);

  FuseSupervisorState status;
  fuse_manager::update_status(status, request(), **paths, FuseMountState::Running, 7, 0, {});
  (*paths)->write_pid(7);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(status.snapshot().state, 2) << "the state is kept when the file cannot be written";
  std::vector<std::string> warnings;
  for (const auto& event : capture.events())
    warnings.push_back(event.message);
  // One warning for each file that could not be written, in call order. The failed status write
  // does not keep the pid file from being tried.
  EXPECT_EQ(warnings, (std::vector<std::string>{"failed to persist status summary",
                                                "failed to persist PID file"}));
  EXPECT_NE(capture.events().at(0).field("path")->find("status.json"), std::string::npos);

  // A FIFO in place of the pid file would block a writer for ever.
  fs::remove(runtime_ / "quorvelfs-fuse-host.pid");
  // Nothing is checked after the write that follows: coming back from it at all is the result, as
  // a blocked open would hang the test.
  ASSERT_EQ(::mkfifo((runtime_ / "quorvelfs-fuse-host.pid").c_str(), 0666), 0);
  (*paths)->write_pid(8);
}

TEST_F(FuseRuntimeFiles, ClearingAMissingPidFileIsSilent) {
  const auto paths = FuseRuntimePaths::prepare(held_mount_point());
  ASSERT_TRUE(paths);
  // Captures events from the first write on, so the check at the end covers the writing, both
  // clearings and the removal of the record.
  qv_trace::CaptureSubscriber capture;
  qv_trace::ScopedSubscriber installed(capture);
  (*paths)->write_pid(1234);
  // Compared before the clearing, so the absence checked later comes from clear_pid and not from a
  // write that failed.
  EXPECT_EQ(read_file(runtime_ / "quorvelfs-fuse-host.pid"), "1234");
  (*paths)->clear_pid();
  (*paths)->clear_pid();
  (*paths)->remove_mount_point_file();
  EXPECT_FALSE(fs::exists(runtime_ / "quorvelfs-fuse-host.pid"));
  EXPECT_FALSE(fs::exists(runtime_ / "mountpoint"));
  // The second clear_pid found no file. A missing file is the state it wants, so it has nothing to
  // warn about.
  EXPECT_TRUE(capture.events().empty());
}

TEST(FuseRuntimeDir, AnUnsetOrNonUtf8VariableFallsBackToTheDefault) {
  {
    // A null value leaves the variable unset within this block.
    qv_testkit::ScopedEnv unset("QUORVELFS_FUSE_RUNTIME_DIR", nullptr);
    EXPECT_EQ(fuse_manager::resolve_fuse_runtime_dir(),
              qv_domain_types::workspace::get_default_fuse_runtime_dir());
  }
  // FF occurs nowhere in UTF-8. The variable is set this time, but its value is passed over and
  // the default is used, without an error.
  qv_testkit::ScopedEnv bad("QUORVELFS_FUSE_RUNTIME_DIR", "/tmp/\xFF");
  EXPECT_EQ(fuse_manager::resolve_fuse_runtime_dir(),
            qv_domain_types::workspace::get_default_fuse_runtime_dir());
}

}  // namespace
