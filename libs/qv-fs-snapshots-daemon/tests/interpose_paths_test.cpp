/*
 * Checks where an interpose session places its runtime files, who owns them, and how links or
 * foreign files in those places are treated. The first tests work on plain values: error texts,
 * mount hints turned into locations and signatures, and the status JSON. The others work on a real
 * file system in temporary directories. The InterposeRuntimeFiles tests need root because they
 * hand directories to another uid; their locations go through hold(), which yields held places or
 * a refusal, and prepare() then turns held places into the session's paths. Owners and modes are
 * read back without following links.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "qv_fs_snapshots_daemon/interpose_manager/interpose_error.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/mount_hints.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_paths.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/runtime_places.hpp"
#include "qv_fs_snapshots_daemon/interpose_manager/supervisor_status.hpp"
#include "qv_fs_snapshots_daemon/tree_removal.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"
#include "wire_bytes.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qv_fs_snapshots_daemon::interpose_manager::platform;
using qv_fs_snapshots_daemon::testing::text;
using qv_fs_snapshots_daemon::types::QuorvelFsInterposeMountHints;
namespace fs = std::filesystem;
namespace types = qv_fs_snapshots_daemon::types;

using qv_testkit::read_file;
using qv_testkit::write_file;

struct stat lstat_of(const fs::path& path) {
  // Zeroed first, because a failed lstat is recorded without ending the test and the struct is
  // returned all the same.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// A listening Unix socket at `path`, as a host leaves it behind.
void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Binding creates the socket file, and closing the descriptor does not unlink it, so the path
  // stays behind with nobody serving it. A failed assertion leaves this helper but not the calling
  // test.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST(InterposeError, DisplayTexts) {
  // The timeout rows pin how a duration is printed: 5000ms gives "5s" with no fraction, while
  // 1500ms keeps it as "1.5s". The other kinds put a fixed prefix before the given message, apart
  // from cancelled, which takes none.
  const struct {
    InterposeError error;
    std::string text;
  } cases[] = {
      {InterposeError::runtime("repository root does not exist: /r"),
       "failed to prepare runtime: repository root does not exist: /r"},
      {InterposeError::spawn("No such file or directory (os error 2)"),
       "failed to spawn quorvelfs-daemon: No such file or directory (os error 2)"},
      {InterposeError::timeout(5000ms), "daemon did not become ready within 5s"},
      {InterposeError::timeout(1500ms), "daemon did not become ready within 1.5s"},
      {InterposeError::cancelled(), "operation cancelled"},
      {InterposeError::io("mkdirat \"/x\": Permission denied (os error 13)"),
       "I/O error: mkdirat \"/x\": Permission denied (os error 13)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.error.display(), c.text);
}

TEST(MountHints, ChooseLocationsAndSignatures) {
  // Pins the default directory for the whole test, so the rows that fall back to it do not depend
  // on the caller's environment.
  const qv_testkit::ScopedEnv env("QUORVELFS_INTERPOSE_RUNTIME_DIR", "/srv/qv-interpose");
  using Hints = std::optional<QuorvelFsInterposeMountHints>;
  // A runtime_dir hint wins, then the socket hint's parent directory, then the default. A socket
  // hint is used as given; without one the socket is quorvelfs.sock inside the chosen directory.
  // The signature records the hints and not the derived places: socket hint /run/x/host.sock gives
  // directory /run/x, yet its signature has no runtime_dir.
  const struct {
    Hints hints;
    RuntimeLocations where;
    MountHintSignature signature;
  } cases[] = {
      {std::nullopt, {"/srv/qv-interpose", "/srv/qv-interpose/quorvelfs.sock"}, {}},
      // Both empty behave exactly like no hints at all.
      {QuorvelFsInterposeMountHints{},
       {"/srv/qv-interpose", "/srv/qv-interpose/quorvelfs.sock"},
       {}},
      {QuorvelFsInterposeMountHints{.socket_path = text("/run/x/host.sock"), .runtime_dir = {}},
       {"/run/x", "/run/x/host.sock"},
       {.socket_path = "/run/x/host.sock", .runtime_dir = std::nullopt}},
      // A bare socket name has no directory to put the files beside.
      {QuorvelFsInterposeMountHints{.socket_path = text("host.sock"), .runtime_dir = {}},
       {"/srv/qv-interpose", "host.sock"},
       {.socket_path = "host.sock", .runtime_dir = std::nullopt}},
      {QuorvelFsInterposeMountHints{.socket_path = {}, .runtime_dir = text("/run/r")},
       {"/run/r", "/run/r/quorvelfs.sock"},
       {.socket_path = std::nullopt, .runtime_dir = "/run/r"}},
      {QuorvelFsInterposeMountHints{.socket_path = text("/run/s/a.sock"),
                                    .runtime_dir = text("/run/r")},
       {"/run/r", "/run/s/a.sock"},
       {.socket_path = "/run/s/a.sock", .runtime_dir = "/run/r"}},
  };
  for (const auto& c : cases) {
    // Conversion can fail on bad bytes, so the result has to be checked before both the locations
    // and the signature are taken from it.
    const auto paths = MountHintPaths::from_option(c.hints);
    ASSERT_TRUE(paths) << paths.error().display();
    EXPECT_EQ(choose_runtime_locations(*paths), c.where);
    EXPECT_EQ(MountHintSignature::from_paths(*paths), c.signature);
  }
}

TEST(MountHints, BadBytesAndTheDefaultDirectory) {
  // The byte 0xff cannot occur in UTF-8, so this hint is refused as a whole although its socket
  // path is fine.
  const auto invalid = MountHintPaths::from_option(QuorvelFsInterposeMountHints{
      .socket_path = text("/ok.sock"), .runtime_dir = types::ByteString{'/', 0xff}});
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(
      invalid.error().display().starts_with("failed to prepare runtime: invalid UTF-8 path:"))
      << invalid.error().display();
  // The byte string carries its own length, so the zero stays in the middle. Passed on as a C
  // string, the path would silently end at "/a".
  const auto nul = MountHintPaths::from_option(QuorvelFsInterposeMountHints{
      .socket_path = types::ByteString{'/', 'a', 0, 'b'}, .runtime_dir = {}});
  EXPECT_EQ(nul, std::unexpected(InterposeError::runtime("path contains an interior NUL byte")));

  // A null and an empty value must both lead to the built-in directory. The cast gives the two
  // list elements one type, without which the loop's list could not be deduced.
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    const qv_testkit::ScopedEnv env("QUORVELFS_INTERPOSE_RUNTIME_DIR", unset);
    EXPECT_EQ(default_interpose_runtime_dir(), "/tmp/quorvelfs-interpose");
  }
}

TEST(InterposeStatusDocument, CompactKeysInOrderAndNullError) {
  types::QuorvelFsInterposeStatusData status;
  status.state = 2;
  status.socket_path = text("/r/quorvelfs.sock");
  status.pid = 42;
  status.restart_count = 3;
  status.log_path = text("/r/quorvelfs-daemon.log");
  status.runtime_dir = text("/r");
  status.repo_root = text("/repo");
  // Compared as one whole string, so key order, the lack of spaces and the explicit null for an
  // unset last_error are all part of the contract. State 2 is written as "running".
  EXPECT_EQ(interpose_status_document(status),
            R"({"state":"running","socket_path":"/r/quorvelfs.sock","pid":42,"restart_count":3,)"
            R"("log_path":"/r/quorvelfs-daemon.log","runtime_dir":"/r","repo_root":"/repo",)"
            R"("last_error":null})");
  // A number without a known name must still give a document, with "unknown" as its state.
  status.state = 9;
  status.last_error = text("boom");
  const std::string document = interpose_status_document(status);
  EXPECT_NE(document.find(R"("state":"unknown")"), std::string::npos) << document;
  EXPECT_NE(document.find(R"("last_error":"boom")"), std::string::npos) << document;
}

TEST(TreeRemoval, RemovesNestedTreesAndOnlyTheLinks) {
  qv_testkit::TempDir scratch("qv-tree-removal");
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside / "keep");
  write_file(outside / "keep/file", "kept");
  const fs::path tree = scratch.path() / "tree";
  fs::create_directories(tree / "a/b/c");
  write_file(tree / "a/b/c/file", "x");
  // Points out of the tree at a directory with content. A removal that descended through it would
  // delete outside/keep/file, which is checked at the end.
  fs::create_directory_symlink(outside, tree / "a/into-outside");
  fs::create_symlink(outside / "keep/file", tree / "a/b/file-link");

  auto& host = *qv_platform::posix_host_calls();
  // The removal works on the name "tree" relative to this open directory, so the descriptor must
  // stay open across both calls.
  const auto parent = host.open(scratch.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(parent);
  EXPECT_TRUE(qv_fs_snapshots_daemon::remove_tree_at(host, parent->get(), "tree", tree));
  // Looks at the name itself, so even a dangling link left there would count as not removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside / "keep/file"), "kept");
  // Already gone is success.
  EXPECT_TRUE(qv_fs_snapshots_daemon::remove_tree_at(host, parent->get(), "tree", tree));
}

// A requester other than root, whose own directory holds the session.
class InterposeRuntimeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Giving files to another uid with chown needs root, so without it the tests cannot be set up.
    QV_SKIP_UNLESS_ROOT();
    // Root's, but open to the user's lookup, as the way to a user's home is.
    fs::permissions(scratch_.path(), fs::perms(0755));
    // Owned by the user, unlike the scratch directory above it. The runtime directory is not made
    // here, so a test starts without one unless it calls make_user_runtime_dir().
    fs::create_directory(home_);
    ASSERT_EQ(::chown(home_.c_str(), kUser, kGroup), 0);
  }

  // Stops at the held places, which lets a test compare a candidate with a running session without
  // preparing a second one.
  std::expected<InterposeRuntimePlaces, InterposeError> hold(const RuntimeLocations& where) {
    return hold_runtime_places(where, {kUser, kGroup}, *qv_platform::posix_host_calls());
  }

  // A refusal from hold() is passed on unchanged, so tests see the same error text from either
  // helper. The sequence ends up as the last part of the backstore's name, so 0 gives a name
  // ending in "-0".
  std::expected<std::shared_ptr<const InterposeRuntimePaths>, InterposeError> prepare(
      const RuntimeLocations& where, std::uint64_t sequence = 0) {
    auto places = hold(where);
    if (!places)
      return std::unexpected(places.error());
    // The held places are handed over to the prepared paths, so `places` must not be used after
    // this.
    return InterposeRuntimePaths::prepare(*std::move(places), "/repo", {kUser, kGroup}, sequence);
  }

  // The runtime directory as the user would have made it.
  void make_user_runtime_dir() {
    // Parent first, because create_directory makes one level at a time. An existing directory is
    // not an error, so this can be called again after the inner one has been moved away.
    for (const fs::path& dir : {runtime_.parent_path(), runtime_}) {
      fs::create_directory(dir);
      ASSERT_EQ(::chown(dir.c_str(), kUser, kGroup), 0);
    }
  }

  // The two ids differ, so a mix-up of uid and gid would show in the ownership checks.
  static constexpr uid_t kUser = 4242;
  static constexpr gid_t kGroup = 4343;
  // Members are initialised in this order and each is built from the one before, so the order must
  // stay.
  qv_testkit::TempDir scratch_{"qv-interpose-files"};
  fs::path home_ = scratch_.path() / "home";
  fs::path runtime_ = home_ / "run" / "deep";
  RuntimeLocations where_{runtime_, runtime_ / "quorvelfs.sock"};
};

TEST_F(InterposeRuntimeFiles, PrepareMakesOwnedDirectoriesAndRepoRecord) {
  // Neither home/run nor home/run/deep exists yet, so prepare has to create both and give both to
  // the user.
  const auto paths = prepare(where_);
  ASSERT_TRUE(paths) << paths.error().display();
  const InterposeRuntimePaths& p = **paths;
  EXPECT_EQ(p.pid_path, runtime_ / "quorvelfs-daemon.pid");
  EXPECT_EQ(p.status_path, runtime_ / "status.json");
  EXPECT_EQ(p.log_path, runtime_ / "quorvelfs-daemon.log");
  EXPECT_EQ(p.backstore_dir.parent_path(), runtime_);
  // The name carries this process's pid after the prefix and the sequence at its end; what lies
  // between is left unchecked.
  EXPECT_TRUE(p.backstore_dir.filename().string().starts_with("backstore-" +
                                                              std::to_string(::getpid()) + "-"));
  EXPECT_TRUE(p.backstore_dir.filename().string().ends_with("-0"));
  for (const fs::path& dir : {runtime_, runtime_.parent_path(), p.backstore_dir}) {
    const struct stat info = lstat_of(dir);
    EXPECT_EQ(info.st_uid, kUser) << dir;
    EXPECT_EQ(info.st_gid, kGroup) << dir;
  }
  // The mask drops the file type and keeps the permission and special bits. 0770 gives owner and
  // group full access and everyone else none.
  EXPECT_EQ(lstat_of(runtime_).st_mode & 07777, 0770U);
  EXPECT_EQ(lstat_of(p.backstore_dir).st_mode & 07777, 0770U);
  EXPECT_EQ(read_file(runtime_ / "repo.json"), R"({"repo_root":"/repo"})");
  EXPECT_EQ(lstat_of(runtime_ / "repo.json").st_mode & 07777, 0660U);
  EXPECT_EQ(lstat_of(runtime_ / "repo.json").st_uid, kUser);

  // The pid is written as plain decimal digits without a newline.
  p.persist_pid(1234);
  EXPECT_EQ(read_file(p.pid_path), "1234");
  EXPECT_EQ(lstat_of(p.pid_path).st_mode & 07777, 0660U);
  EXPECT_EQ(lstat_of(p.pid_path).st_uid, kUser);
}

// A replacement may not share the active session's runtime directory or
// socket: judged on the directories held, not on how their names are spelt
// or where they lead now.
TEST_F(InterposeRuntimeFiles, SharingIsJudgedOnTheHeldDirectories) {
  // Made before prepare here, because the link below leads to the runtime directory's parent.
  make_user_runtime_dir();
  const fs::path other = home_ / "other";
  fs::create_directory(other);
  ASSERT_EQ(::chown(other.c_str(), kUser, kGroup), 0);
  // A link to the runtime directory's parent, which only its owner may
  // change.
  const fs::path link = home_ / "link";
  fs::create_directory_symlink(runtime_.parent_path(), link);
  // lchown changes the link's own owner; chown would follow it and leave the link with root.
  ASSERT_EQ(::lchown(link.c_str(), kUser, kGroup), 0);
  const auto active = prepare(where_);
  ASSERT_TRUE(active) << active.error().display();

  // Directory is compared with directory, and socket with socket as directory plus name.
  // link/deep/quorvelfs.sock reaches run/deep/quorvelfs.sock and so is shared, while t.sock in
  // that same directory is not.
  const struct {
    std::string_view name;
    RuntimeLocations candidate;
    bool shares;
  } cases[] = {
      {"the same runtime directory spelt otherwise",
       {runtime_.string() + "/./", other / "s.sock"},
       true},
      {"the runtime directory through a link", {link / "deep", other / "s.sock"}, true},
      {"the same socket in another runtime directory", {other, link / "deep/quorvelfs.sock"}, true},
      {"another socket name in the same directory", {other, runtime_ / "t.sock"}, false},
      {"disjoint", {other, other / "quorvelfs.sock"}, false},
  };
  for (const auto& c : cases) {
    const auto candidate = hold(c.candidate);
    ASSERT_TRUE(candidate) << c.name << ": " << candidate.error().display();
    EXPECT_EQ((*active)->shares_place_with(*candidate), c.shares) << c.name;
  }

  // The active session's directory moved away: a new directory under its old
  // name is another place.
  fs::rename(runtime_, home_ / "moved");
  // The path strings now match the active session's again, but the directory behind them is a new
  // one, so a comparison of names would wrongly report sharing.
  make_user_runtime_dir();
  const auto renewed = hold(where_);
  ASSERT_TRUE(renewed) << renewed.error().display();
  EXPECT_FALSE((*active)->shares_place_with(*renewed));
}

TEST_F(InterposeRuntimeFiles, DistinctBackstoresInOneSecondAndAStaleSocketRemoved) {
  // The directory has to exist before a leftover socket can be placed in it.
  make_user_runtime_dir();
  make_socket(where_.socket_path);
  const auto first = prepare(where_, 0);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_FALSE(fs::exists(fs::symlink_status(where_.socket_path)));
  // Both calls come from one process and may fall in the same second, so the sequence is what
  // keeps the two names apart. The first backstore must survive the second prepare.
  const auto second = prepare(where_, 1);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_NE((*first)->backstore_dir, (*second)->backstore_dir);
  EXPECT_TRUE(fs::is_directory((*first)->backstore_dir));
  EXPECT_TRUE(fs::is_directory((*second)->backstore_dir));
}

TEST_F(InterposeRuntimeFiles, StatusAndTransientFilesNeverFollowWhatTheOwnerPlants) {
  const auto paths = prepare(where_);
  ASSERT_TRUE(paths) << paths.error().display();
  const InterposeRuntimePaths& p = **paths;
  const fs::path target = scratch_.path() / "root-file";
  write_file(target, "root's");
  // Writing through this link would overwrite a file that belongs to root, since the test runs as
  // root.
  fs::create_symlink(target, p.status_path);

  // Installed before the update, as the failed write is reported through a trace event and not
  // through a return value.
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  InterposeSupervisorState status("/repo");
  update_status(status, p, InterposeHostState::Running, 7, 0, std::nullopt);
  EXPECT_EQ(read_file(target), "root's");
  EXPECT_EQ(lstat_of(target).st_uid, 0U);
  bool warned = false;
  for (const auto& event : capture.events())
    warned = warned || event.message == "failed to persist interpose status";
  EXPECT_TRUE(warned);
  EXPECT_EQ(status.snapshot().state, 2);  // the record goes on regardless

  // Only a regular pid file and only a socket are removed.
  fs::create_symlink(target, p.pid_path);
  fs::create_directory(where_.socket_path);
  // Leaving foreign entries in place still counts as success. The link and the directory must both
  // be there afterwards, and a directory under the socket's name does not count as a socket.
  EXPECT_TRUE(p.remove_transient_files());
  EXPECT_TRUE(fs::is_symlink(p.pid_path));
  EXPECT_TRUE(fs::is_directory(where_.socket_path));
  EXPECT_EQ(p.socket_exists(), false);
}

TEST_F(InterposeRuntimeFiles, BackstoreSwappedForALinkLeavesTheOutsideAlone) {
  const auto paths = prepare(where_);
  ASSERT_TRUE(paths) << paths.error().display();
  const fs::path outside = scratch_.path() / "outside";
  fs::create_directories(outside / "data");
  write_file(outside / "data/file", "precious");
  // This works because the new backstore is empty, and it frees the name for the link.
  fs::remove(paths.value()->backstore_dir);
  fs::create_directory_symlink(outside, paths.value()->backstore_dir);
  ASSERT_EQ(::lchown(paths.value()->backstore_dir.c_str(), kUser, kGroup), 0) << "the owner's";
  // Succeeds by taking away the link itself, without walking into the directory it leads to.
  EXPECT_TRUE((*paths)->remove_backstore());
  EXPECT_FALSE(fs::exists(fs::symlink_status((*paths)->backstore_dir)));
  EXPECT_EQ(read_file(outside / "data/file"), "precious");
}

TEST_F(InterposeRuntimeFiles, HintsNamingRootsPlacesAreRefusedAndLeftAlone) {
  const fs::path root_dir = scratch_.path() / "root-dir";
  fs::create_directory(root_dir);
  const fs::path root_file = root_dir / "passwd";
  write_file(root_file, "root:x:0:0");
  // Noted before the attempts, so the check at the end shows that a refused directory was not
  // given the session's own mode.
  const mode_t root_dir_mode = lstat_of(root_dir).st_mode & 07777;
  // In the first row the socket's directory is judged separately from the runtime directory, so a
  // good runtime_dir does not carry a bad socket path through. The last row is refused for being
  // relative, with no owner named.
  const struct {
    RuntimeLocations where;
    std::string refusal;
  } cases[] = {
      // The socket hint names a root-owned file: the user's runtime
      // directory is fine, the socket's directory is not theirs.
      {{runtime_, root_file},
       "I/O error: refusing to use " + root_dir.string() + " for uid 4242: it is owned by uid 0"},
      {{root_dir, root_dir / "quorvelfs.sock"},
       "I/O error: refusing to use " + root_dir.string() + " for uid 4242: it is owned by uid 0"},
      {{"relative/run", "relative/run/quorvelfs.sock"},
       "I/O error: path \"relative/run\" is not absolute"},
  };
  for (const auto& c : cases) {
    const auto paths = prepare(c.where);
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().display(), c.refusal);
  }
  EXPECT_EQ(read_file(root_file), "root:x:0:0");
  EXPECT_EQ(lstat_of(root_file).st_uid, 0U);
  EXPECT_EQ(lstat_of(root_dir).st_uid, 0U);
  EXPECT_EQ(lstat_of(root_dir).st_mode & 07777, root_dir_mode);
  // One entry means just passwd: no socket, backstore or repo record was left beside it before the
  // refusal.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_dir), fs::directory_iterator()), 1);

  // Inside the user's own directory, something at the socket path that is
  // not a socket is neither removed nor adopted.
  make_user_runtime_dir();
  const fs::path planted = runtime_ / "quorvelfs.sock";
  // The link belongs to root and leads to a root file, yet sits in a directory that passes the
  // ownership check, so the refusal must come from the file type.
  fs::create_symlink(root_file, planted);
  const auto refused = prepare(where_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "I/O error: refusing to remove " + planted.string() + ": it is not a socket");
  // The refused entry must still be the link, neither unlinked nor replaced.
  EXPECT_TRUE(fs::is_symlink(planted));
}

}  // namespace
