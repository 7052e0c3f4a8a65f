// The daemon's socket from the other side: a peer that dropped to nobody
// and speaks the wire format. It may ask for nothing it could not do itself,
// and cannot starve the daemon's other clients. Each fault is checked on
// disk and in the daemon's log, not only in the reply.

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_zfs.hpp"
#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/clock.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/canonical_command.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"
#include "qv_fs_snapshots_daemon/server/decision_tokens.hpp"
#include "qv_platform/host_paths.hpp"
#include "qv_platform/mount_table.hpp"
#include "qv_platform/peer.hpp"
#include "qv_platform/socket_rights.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/forked_child.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "secret_everywhere.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

namespace fs = std::filesystem;
namespace request = types::request;
using testing::frame_of_body;
using testing::hex;
using testing::reply_frame;
using testing::request_frame;
using testing::text;

// Another user on the machine, whose files a peer must not reach.
constexpr uid_t kOtherUser = 1000;
// Long enough for a loaded CI machine; what is waited for is another
// process's doing.
constexpr std::chrono::seconds kPatience{60};

// The stream is a temporary that closes at the end of the statement, so the content is readable by
// other processes once this returns. An existing file is cut and rewritten, and the parent
// directory has to exist already.
void write_text(const fs::path& path, std::string_view content) {
  std::ofstream(path) << content;
}

// Gives `root` and everything below it to `uid`, links included.
void give_tree(const fs::path& root, uid_t uid) {
  // lchown acts on a link itself, and the iterator does not descend through links to directories,
  // so a link that leads out of the tree changes hands while its target keeps its owner. A failed
  // ASSERT leaves only this helper; the calling test is marked failed but runs on.
  ASSERT_EQ(::lchown(root.c_str(), uid, uid), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
}

// Base of the peer tests. The test process stays root, starts the daemon and prepares files for
// several owners; the peer's part runs in code that has dropped to nobody. SetUp does not start
// the daemon, so a test can first add fake tools, volumes or environment variables and then call
// start_daemon() itself.
class UnprivilegedPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();  // to drop to nobody, and to be the daemon
    // Nobody has to pass through this directory to reach the trees, helpers and sockets the tests
    // put below it. Without search permission here a request could fail for that reason, and the
    // refusal under test would not be reached.
    fs::permissions(scratch_.path(), fs::perms(0755));
    for (const fs::path& dir : {staging_, home_, outside_, btrfs_area_})
      fs::create_directories(dir);
    // These stand in for the system's tools on the daemon's PATH, so a request that gets through
    // does not act on the machine. They also record their runs, which calls_of() counts. A test
    // that needs the real tool removes the fake first, as the FUSE test does with umount.
    for (const char* tool :
         {"killall", "pgrep", "mount", "umount", "plutil", "lsof", "hdiutil", "PlistBuddy", "zfs"})
      bin_.add(tool);
  }

  // The daemon, with `btrfs_paths` allowed; its environment holds the fake
  // system tools, a private home for the trampoline log and the staging
  // root for chroot directories.
  void start_daemon(std::vector<std::string> btrfs_paths = {},
                    std::string_view log_filter = "trace") {
    // The scratch directory is allowed in each daemon, so a test without a Btrfs volume can still
    // name an allowed path. Tests with a loop volume pass its mount point in addition.
    btrfs_paths.push_back(btrfs_area_.string());
    server::DaemonOptions options;
    options.allowlists = {.zfs_datasets = {"pool"}, .btrfs_paths = std::move(btrfs_paths)};
    options.fskit_service = {.livefsd_settings = scratch_.path() / "livefsd.plist",
                             .plist_buddy = (bin_.dir() / "PlistBuddy").string()};
    options.fskit_reset_timing = {
        .service_stop_poll = {}, .after_extension_kill = {}, .after_forced_unmounts = {}};
    options.sandbox_watch_timing.tick = std::chrono::milliseconds(50);
    // The variables hold only while the daemon is being started, which is when it inherits them;
    // the test's own environment is restored when this method returns. A test that needs more
    // variables sets them before the call, in its own scope.
    const qv_testkit::ScopedEnv path("PATH", bin_.path_with_system());
    const qv_testkit::ScopedEnv home("HOME", home_.string());
    const qv_testkit::ScopedEnv sudo_user("SUDO_USER", nullptr);
    const qv_testkit::ScopedEnv staging("QV_SANDBOX_CHROOT_STAGING", staging_.string());
    daemon_.emplace(scratch_.path() / "daemon", std::move(options), log_filter);
  }

  // One request of nobody's, on a connection of its own: the reply bytes.
  [[nodiscard]] std::string as_nobody_send(const std::string& frame) const {
    // The socket path is fetched here as root, and the lambda does nothing but the exchange with
    // the peer's rights. The string it returns is what comes back to the test, so a refusal can be
    // compared byte for byte.
    const fs::path socket = daemon_->socket();
    return as_nobody([&] { return round_trip(socket, frame); });
  }

  // Counts runs the fake has recorded since it was added to `bin_`. Zero after a refusal shows
  // that the daemon turned the request down before it reached for the tool.
  [[nodiscard]] std::size_t calls_of(const std::string& tool) {
    return bin_.tool(tool).calls().size();
  }

  // A log that does not exist yet reads as an empty string. A check that some text is absent would
  // then pass for nothing, so the tests first look for a line that has to be there, such as
  // "launch request: ".
  [[nodiscard]] std::string trampoline_log() const {
    std::ifstream in(home_ / "Library/Logs/quorvel/quorvelfs-trampoline.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A chroot tree in the staging root that `owner` prepared: the test
  // helper as /bin/qv_sandbox_helper and a file of its own.
  fs::path chroot_of(std::string_view name, uid_t owner) {
    // Root builds the tree and gives it away last, so the helper and the file belong to `owner`
    // too. Copying the helper fails if it is already there, so a name serves once per test.
    const fs::path tree = staging_ / name;
    fs::create_directories(tree / "bin");
    fs::copy_file(QV_TEST_SANDBOX_HELPER, tree / "bin" / "qv_sandbox_helper");
    write_text(tree / "own-file", "the owner's");
    give_tree(tree, owner);
    return tree;
  }

  // The program and the working directory are named as seen from inside the tree:
  // /bin/qv_sandbox_helper is the copy chroot_of() placed at `tree`/bin/qv_sandbox_helper. The
  // user and group are the peer's own, so a refusal comes from the tree and not from the identity
  // asked for.
  static types::MacosLaunchRequest chrooted_launch(const fs::path& tree) {
    types::MacosLaunchRequest launch;
    launch.argv = {text("/bin/qv_sandbox_helper"), text("report")};
    launch.env = {{text("PATH"), text("/bin")}};
    launch.workdir = text("/");
    launch.chroot = text(tree.string());
    launch.uid = kNobody;
    launch.gid = kNobody;
    launch.apply_chroot = true;
    return launch;
  }

  // The command and the ids are fixed here, and a run that presents the token has to repeat them.
  // The token row below does so with /bin/true and nobody's uid and gid.
  static std::string registration(std::string_view token) {
    return request_frame(request::RegisterDecisionToken{{.decision_token = text(token),
                                                         .canonical_command = text("/bin/true"),
                                                         .run_as_uid = kNobody,
                                                         .run_as_gid = kNobody}});
  }

  // Makes the fake `btrfs qgroup show` leave the mark `tool_started_`, then
  // block until open_tool_gate(), then report 16384 referenced and 4096
  // exclusive bytes.
  void gate_the_quota_tool() {
    // Opening a FIFO for reading waits for a writer, and that is what holds `cat`, and with it the
    // tool. The mark is touched before that, so once it exists the tool is known to be running.
    // The FIFO has to be there before the daemon runs the tool, or `cat` would fail at once and
    // the tool would not wait.
    ASSERT_EQ(::mkfifo(tool_gate_.c_str(), 0600), 0);
    bin_.add("btrfs").run("touch '" + tool_started_.string() + "'\ncat '" + tool_gate_.string() +
                          "' >/dev/null\nprintf '0/256 16384 4096 none\\n'\n");
  }

  // The tool's read of the gate meets its end.
  void open_tool_gate() const {
    // Opening for writing waits until `cat` has opened the other end, so the call cannot overtake
    // the tool. The descriptor is a temporary and closes at once, which gives `cat` its end of
    // file. Call this only after `tool_started_` was seen, since with no reader it would block the
    // test.
    ASSERT_TRUE(qv_base::UniqueFd(::open(tool_gate_.c_str(), O_WRONLY | O_CLOEXEC)).valid());
  }

  // The order of the members matters. The paths below are built from `scratch_`, so it has to come
  // first, and `daemon_` comes last so that it is destroyed while its directories and fake tools
  // still exist.
  qv_testkit::TempDir scratch_{"qv-peer"};
  fs::path staging_ = scratch_.path() / "staging";
  fs::path home_ = scratch_.path() / "home";
  fs::path outside_ = scratch_.path() / "outside";
  fs::path btrfs_area_ = scratch_.path() / "btrfs";
  fs::path tool_started_ = scratch_.path() / "tool-started";
  fs::path tool_gate_ = scratch_.path() / "tool-gate";
  qv_testkit::FakeBin bin_;
  std::optional<PeerDaemon> daemon_;
};

// Declared ahead because the two types need each other: a row's functions take the fixture, and
// the fixture's rows() returns rows.
class RefusedRequests;

// A request beyond the peer's rights: what is set up first, the bytes it
// sends, the refusal it gets, and what must hold afterwards.
struct RefusalRow {
  std::string fault;
  // May be left empty, and the test then skips it. `request` and `check` are called without such a
  // test, so each row has to fill them.
  std::function<void(RefusedRequests&)> arrange;
  std::function<std::string(RefusedRequests&)> request;
  std::string refusal;
  std::function<void(RefusedRequests&)> check;
};

// The rows are built inside a member function because their lambdas use the fixture's protected
// members, such as `daemon_`. They take the fixture as RefusedRequests&, which that access
// requires.
class RefusedRequests : public UnprivilegedPeerTest {
 public:
  // The rows run in this order against one daemon, so what a row leaves behind is seen by those
  // after it. The token row leaves the peer's share nearly full, and the last row searches the
  // whole log for a spawned sandbox, so a row before it must not launch one successfully.
  std::vector<RefusalRow> rows() {
    // The lambdas below capture this by copy because they run after rows() has returned. The name
    // is the one the row's `arrange` hands to chroot_of().
    const std::string other_tree = (staging_ / "sandbox-of-uid1000").string();
    return {
        {"a forced reset of fskitd",
         {},
         [](RefusedRequests&) { return frame_of_body(hex("16 01")); },
         "ResetFskit refused: peer uid 65534 cannot force a reset of fskitd; only root may",
         [](RefusedRequests& test) {
           EXPECT_EQ(test.calls_of("killall"), 0U);
           EXPECT_EQ(test.calls_of("PlistBuddy"), 0U);
         }},
        {"a wedge recovery",
         {},
         [](RefusedRequests&) { return frame_of_body(hex("18")); },
         "RecoverQuorvelFsWedge refused: peer uid 65534 cannot recover a wedged QuorvelFS; only "
         "root may",
         [](RefusedRequests& test) {
           EXPECT_EQ(test.calls_of("killall"), 0U);
           EXPECT_EQ(test.calls_of("umount"), 0U);
         }},
        {"decision tokens beyond the peer's share",
         [](RefusedRequests& test) {
           // Each registration uses a connection of its own, so reaching the limit shows that the
           // share is counted for the uid and not for the connection. The replies are joined into
           // one string, in which the success frames are then counted.
           const fs::path socket = test.daemon_->socket();
           const std::string filled = as_nobody([&] {
             std::string replies;
             for (std::size_t index = 0; index < server::kMaxOutstandingDecisionTokensPerPeer;
                  ++index)
               replies += round_trip(socket, registration("token-" + std::to_string(index)));
             return replies;
           });
           EXPECT_EQ(occurrences(filled, reply_frame(types::success_reply())),
                     server::kMaxOutstandingDecisionTokensPerPeer);
         },
         [](RefusedRequests&) { return registration("one-too-many"); },
         "RegisterDecisionToken refused: peer uid 65534 has too many outstanding decision tokens",
         [](RefusedRequests& test) {
           // Other users still register, and a token of the peer's still
           // serves from another connection.
           EXPECT_EQ(testing::BlockingClient(test.daemon_->socket())
                         .exchange(request::RegisterDecisionToken{
                             {.decision_token = text("root's"), .canonical_command = text("id")}}),
                     reply_frame(types::success_reply()));
           // Command, uid and gid repeat what registration() sent with "token-0", the first token
           // of the loop above. The run arrives on a new connection, so a token that belonged to
           // its connection would be gone by now.
           types::RunElevatedRequest run;
           run.argv = {text("/bin/true")};
           run.canonical_command = text("/bin/true");
           run.decision_token = text("token-0");
           run.run_as_uid = kNobody;
           run.run_as_gid = kNobody;
           EXPECT_EQ(test.as_nobody_send(request_frame(request::RunElevated{run})),
                     reply_frame(types::response::ElevatedLaunched{{.code = 0, .stdio_mode = 0}}));
         }},
        {"a chroot tree of another user",
         [](RefusedRequests& test) { (void)test.chroot_of("sandbox-of-uid1000", kOtherUser); },
         [other_tree](RefusedRequests&) {
           return request_frame(request::LaunchQuorvelFsSandbox{chrooted_launch(other_tree)});
         },
         "invalid chroot path: chroot path must be owned by the requesting uid 65534 (it is "
         "owned by uid 1000)",
         [other_tree](RefusedRequests& test) {
           // An accepted launch ends with the daemon removing the chroot tree, so a refusal that
           // still went through that cleanup would destroy another user's files. Both the owner's
           // file and the helper have to be left.
           EXPECT_TRUE(fs::exists(fs::path(other_tree) / "own-file"));
           EXPECT_TRUE(fs::exists(fs::path(other_tree) / "bin" / "qv_sandbox_helper"));
           EXPECT_EQ(test.daemon_->log().find("Sandboxed child process spawned"),
                     std::string::npos);
         }},
    };
  }
};

TEST_F(RefusedRequests, EachIsRefusedWithItsOwnTextAndChangesNothing) {
  start_daemon();
  for (const RefusalRow& row : rows()) {
    SCOPED_TRACE(row.fault);
    // The set-up runs before the request is built and sent, and the check after the reply. The
    // reply is compared as a whole frame, so a refusal with different wording or further fields
    // fails too.
    if (row.arrange)
      row.arrange(*this);
    EXPECT_EQ(as_nobody_send(row.request(*this)), reply_frame(types::error_reply(row.refusal)));
    row.check(*this);
  }
}

TEST_F(UnprivilegedPeerTest, IdleFramesHoldLittleMemoryAndOnePeerCannotShutOutTheOthers) {
  start_daemon();
  const fs::path socket = daemon_->socket();
  // What a first request costs the daemon once is not counted.
  ASSERT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}),
            reply_frame(types::success_reply()));
  // Measured after a first Ping, so start-up costs are in the baseline. The same figure is taken
  // again below while the connections are still held, and the difference is what they cost.
  const std::size_t before = daemon_->resident_bytes();

  // Every connection nobody may hold, each announcing the largest body the
  // daemon takes and sending none of it.
  std::vector<qv_base::UniqueFd> held;
  // The lambda runs in a child process, so the connections are pushed into the child's copy of
  // `held`, and the one here stays empty. The vector lies outside the lambda so that the sockets
  // stay open after it returns.
  const qv_testkit::ForkedChild holder([&] {
    if (!drop_to_nobody())
      return false;
    // The limit is 64, as the refusal expected below says. Filling it exactly makes nobody's next
    // connection the first one over the share.
    for (std::size_t index = 0; index < server::kMaxConnectionsPerUid; ++index) {
      qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
      // The length of 4 is given outright because the bytes begin with a zero, which would end a C
      // string. Read most significant byte first they are 16777215, so 64 buffers of the announced
      // size would take nearly 1 GiB against the 4 MiB allowed below. MSG_NOSIGNAL turns a
      // connection the daemon closed into an error instead of a signal.
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          ::send(fd.get(), "\x00\xff\xff\xff", 4, MSG_NOSIGNAL) != 4)
        return false;
      held.push_back(std::move(fd));
    }
    // Until the daemon has read every length word: nothing sent is left
    // unread.
    return qv_testkit::eventually(
        [&] {
          // SIOCOUTQ reports how much of what was sent the other end has not yet read. `unread`
          // starts at -1, so an ioctl that leaves it untouched cannot pass for an empty queue.
          return std::ranges::all_of(held, [](const qv_base::UniqueFd& fd) {
            int unread = -1;
            return ::ioctl(fd.get(), SIOCOUTQ, &unread) == 0 && unread == 0;
          });
        },
        kPatience);
  });
  ASSERT_TRUE(holder.setup_succeeded());

  // Another user is served meanwhile; nobody itself gets no more.
  EXPECT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}),
            reply_frame(types::success_reply()));
  // With 64 connections held this is nobody's 65th, and even a Ping is turned away on it. Root's
  // Ping just before was answered, so the limit is held per user and not for the daemon as a
  // whole.
  EXPECT_EQ(as_nobody_send(request_frame(request::Ping{})),
            reply_frame(types::error_reply(
                "too many open connections from uid 65534 (at most 64); connection refused")));
  const std::size_t after = daemon_->resident_bytes();
  // The sizes are unsigned, so memory that shrank must not be subtracted directly. With 10 before
  // and 8 after this records 8 - 8 = 0 instead of a wrapped number.
  RecordProperty("resident_growth_bytes", std::to_string(after - std::min(after, before)));
  // The bound is 4194304 bytes, which is 65536 for each of the 64 connections. It is far less than
  // the bodies they announced, so memory has to follow what arrives and not what is promised.
  EXPECT_LE(after, before + (std::size_t{4} << 20))
      << "before " << before << " bytes, after " << after << " bytes";
}

TEST_F(UnprivilegedPeerTest, AChrootOfItsOwnIsRemovedWithThePeersRightsOnly) {
  start_daemon();
  const fs::path tree = chroot_of("sandbox-of-nobody", kNobody);
  write_text(outside_ / "target", "outside the tree");
  // The link leads to a directory that holds a file. A removal that followed it would delete
  // `outside_`/target, which is looked for at the end.
  ASSERT_EQ(::symlink(outside_.c_str(), (tree / "out").c_str()), 0);
  ASSERT_EQ(::lchown((tree / "out").c_str(), kNobody, kNobody), 0);
  // Another user's directory inside: the peer itself could not empty it.
  fs::create_directories(tree / "theirs");
  write_text(tree / "theirs" / "file", "another user's");
  // This has to come after chroot_of(), which gave the whole tree to nobody. Deleting a file needs
  // write permission on its directory, and `theirs` now belongs to uid 1000, so a cleanup with
  // nobody's rights has to fail here while one with root's rights would succeed.
  give_tree(tree / "theirs", kOtherUser);

  EXPECT_EQ(as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{chrooted_launch(tree)})),
            reply_frame(types::response::SandboxLaunched{
                {.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}}));

  // The reply reports the launch, and the cleanup comes after the child has ended, so the files
  // may be looked at only once the daemon has logged the outcome. Without this wait the checks
  // below would race with the removal.
  ASSERT_TRUE(qv_testkit::eventually(
      [&] {
        return daemon_->log().find("Failed to clean up chroot directory") != std::string::npos;
      },
      kPatience))
      << daemon_->log();
  // The helper's report, as the daemon logged it: both the real and the effective ids are
  // nobody's. A child that had changed only its effective ids could take root's back.
  EXPECT_TRUE(qv_testkit::eventually(
      [&] {
        return daemon_->log().find("line=\"uid=65534 euid=65534 gid=65534 egid=65534\"") !=
               std::string::npos;
      },
      kPatience))
      << daemon_->log();
  EXPECT_TRUE(fs::exists(tree / "theirs" / "file"));
  EXPECT_FALSE(fs::exists(tree / "bin")) << "the peer's own files go";
  EXPECT_FALSE(fs::exists(tree / "own-file"));
  // exists() on the path itself would follow the link and answer for its target, which is meant to
  // survive. symlink_status() asks about the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "out")));
  EXPECT_TRUE(fs::exists(outside_ / "target")) << "the link is removed, not followed";
}

TEST_F(UnprivilegedPeerTest, NoFieldOfAnyRequestPutsASecretInTheLog) {
  // The filter is left at its default of "trace", so the search below also covers the most
  // detailed events.
  start_daemon();
  const std::vector<std::string> frames = secret_everywhere::request_frames(kNobody);
  const fs::path socket = daemon_->socket();
  (void)as_nobody([&] {
    // The replies are dropped: whether a request succeeds or is refused does not matter here, only
    // what it leaves in the logs.
    for (const std::string& frame : frames)
      (void)round_trip(socket, frame);
    return std::string();
  });

  const std::string plaintext = daemon_->log(LogFormat::plaintext);
  // Guards against an empty success. If the daemon had dropped a frame before logging it, the
  // search for secrets would find nothing and prove nothing, so the number of logged requests has
  // to equal the number of frames sent.
  EXPECT_EQ(occurrences(plaintext, "Processing request operation=process_request"), frames.size())
      << "every request logged";
  EXPECT_NE(trampoline_log().find("launch request: argv="), std::string::npos);
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"plaintext log", plaintext},
      {"JSON log", daemon_->log(LogFormat::json)},
      {"trampoline log", trampoline_log()},
      {"standard streams", daemon_->output()},
  };
  for (const auto& [name, written] : outputs) {
    // Each piece is looked for in each of the four outputs, and a failure names both the output
    // and the piece.
    for (const std::string& piece : secret_everywhere::secret_pieces())
      EXPECT_EQ(written.find(piece), std::string::npos) << name << " holds \"" << piece << "\"";
  }
}

TEST_F(UnprivilegedPeerTest, DeleteBtrfsRemovesEverySubvolumeNestedInTheTree) {
  QV_SKIP_UNLESS_BTRFS();
  // The volume is declared after the skip check, so nothing is mounted on a machine where the test
  // cannot run.
  qv_testkit::LoopBtrfs volume;
  // The tree lies in a directory of the peer's own, where it may remove it.
  fs::permissions(volume.mount_point().parent_path(), fs::perms(0755));
  fs::create_directory(volume.mount_point() / "nobodys");
  ASSERT_EQ(::chown((volume.mount_point() / "nobodys").c_str(), kNobody, kNobody), 0);
  // Four subvolumes come together in this tree: `work`, `inner` directly in it, `deeper` one level
  // further down, and `beside` behind a plain directory. Btrfs does not delete a subvolume that
  // still contains another, so the daemon has to find the nested ones and remove the innermost
  // first.
  const fs::path tree = volume.create_subvolume("nobodys/work");
  (void)volume.create_subvolume("nobodys/work/inner");
  (void)volume.create_subvolume("nobodys/work/inner/deeper");
  fs::create_directories(tree / "dir");
  (void)volume.create_subvolume("nobodys/work/dir/beside");
  // Runs after the last nested subvolume was made, since what root created later would stay root's
  // and the peer could not have it deleted.
  give_tree(tree, kNobody);
  const fs::path other = volume.create_subvolume("other");
  start_daemon({volume.mount_point().string()});

  EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(tree.string())})),
            reply_frame(types::success_reply()));
  EXPECT_FALSE(fs::exists(tree));
  // A sibling outside the requested tree, to show that the deletion stops at the tree's edge.
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(UnprivilegedPeerTest, StatusCallsTheDaemonRunningOnlyWhileItAnswers) {
  start_daemon();
  EXPECT_TRUE(client::daemon_answers_ping(daemon_->socket(), kPatience));
  // A killed daemon has no chance to remove its socket, so the path stays while nothing listens
  // behind it. A status taken from the file's existence would still say running; only an answered
  // Ping tells the two apart.
  daemon_->kill();
  ASSERT_TRUE(fs::exists(daemon_->socket())) << "a daemon that crashed leaves its socket";
  EXPECT_FALSE(client::daemon_answers_ping(daemon_->socket(), kPatience));
}

TEST_F(UnprivilegedPeerTest, ASlowToolForOnePeerLeavesAnotherClientsPingAnswered) {
  // The gated tool has to be in place before the daemon can be asked to run it. The macro is
  // needed because a failed ASSERT inside the helper would return from the helper alone and let
  // this test go on.
  ASSERT_NO_FATAL_FAILURE(gate_the_quota_tool());
  start_daemon();
  const fs::path socket = daemon_->socket();
  const std::string usage = request_frame(request::QgroupShowBtrfs{text(btrfs_area_.string())});
  // Runs beside the test, so the Ping can be sent while this request waits for its tool. The
  // failed drop gets a text of its own, which cannot be mistaken for a reply.
  qv_testkit::ForkedCall slow([&] {
    if (!drop_to_nobody())
      return std::string("<could not drop to nobody>");
    return round_trip(socket, usage);
  });
  // From here on the slow request is known to be inside the tool. A Ping sent earlier might be
  // answered before the daemon had begun the slow work and would show nothing.
  ASSERT_TRUE(qv_testkit::eventually([&] { return fs::exists(tool_started_); }, kPatience));

  qv_base::Clock& clock = qv_base::system_clock();
  const auto sent = clock.now();
  const std::string pinged = testing::BlockingClient(socket).exchange(request::Ping{});
  const auto answered_after = clock.now() - sent;
  // Has to be read before the gate opens, since afterwards the slow request may finish at any
  // moment. It ties the Ping's answer to the time in which the tool was still blocked.
  const bool slow_still_outstanding = !slow.finished();

  // Let the tool end, then see the slow request answered too.
  ASSERT_NO_FATAL_FAILURE(open_tool_gate());
  EXPECT_EQ(
      slow.result(),
      reply_frame(types::response::BtrfsQgroupUsage{{.exclusive = 4096, .referenced = 16384}}));
  EXPECT_EQ(pinged, reply_frame(types::success_reply()));
  EXPECT_TRUE(slow_still_outstanding) << "the Ping was answered only after the slow request";
  RecordProperty(
      "ping_ms",
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(answered_after).count()));
  EXPECT_LT(answered_after, std::chrono::seconds(10)) << "a generous bound, not a speed target";
}

// What the tests below ask for: a launch and an elevated run as nobody,
// each in the wire format a client sends.

std::vector<types::ByteString> texts_of(const std::vector<std::string>& items) {
  std::vector<types::ByteString> bytes;
  for (const std::string& item : items)
    bytes.push_back(text(item));
  return bytes;
}

// A sandboxed launch of `argv` for nobody, without a chroot.
types::MacosLaunchRequest plain_launch(const std::vector<std::string>& argv) {
  // `session_socket` and the chroot fields keep their defaults. The ids are nobody's to match the
  // peer that sends the launch; a test that sends it as root sets both to 0 first.
  types::MacosLaunchRequest launch;
  launch.argv = texts_of(argv);
  launch.env = {{text("PATH"), text("/usr/bin:/bin")}};
  launch.workdir = text("/");
  launch.uid = kNobody;
  launch.gid = kNobody;
  return launch;
}

// An elevated run of `argv` as nobody under `token`.
types::RunElevatedRequest elevated_run(const std::vector<std::string>& argv,
                                       std::string_view token) {
  types::RunElevatedRequest run;
  run.argv = texts_of(argv);
  // Derived with the server's own function from the same bytes that are sent as argv, so the
  // command in the request agrees with what the daemon works out. value() throws if no command can
  // be derived, which ends the test at the cause.
  run.canonical_command = text(server::canonical_command_from_argv_bytes(run.argv).value());
  run.decision_token = text(token);
  run.workdir = text("/");
  run.run_as_uid = kNobody;
  run.run_as_gid = kNobody;
  return run;
}

// The registration of the token `run` presents.
std::string token_for(const types::RunElevatedRequest& run) {
  // Token, command and ids are copied from the run itself, so the registration cannot drift from
  // what the run presents. It has to be sent before the run.
  return request_frame(request::RegisterDecisionToken{{.decision_token = run.decision_token,
                                                       .canonical_command = run.canonical_command,
                                                       .run_as_uid = run.run_as_uid,
                                                       .run_as_gid = run.run_as_gid}});
}

// Kept as complete frames, so that a test can compare a reply byte for byte or count the frame in
// a string of joined replies.
const std::string kLaunched = reply_frame(
    types::response::SandboxLaunched{{.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}});
const std::string kElevatedLaunched =
    reply_frame(types::response::ElevatedLaunched{{.code = 0, .stdio_mode = 0}});

// A listening Unix socket of root's at `path`, accepting without blocking.
qv_base::UniqueFd listen_at(const fs::path& path) {
  // The address is zeroed and at most one byte less than its size is copied, so the path stays
  // terminated and a longer one would be cut. bind() fails on a path that already exists, which is
  // why callers use a new name for each listener. On failure the descriptor returned is invalid,
  // and callers have to check it.
  qv_base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener.get(), 8) != 0)
    return {};
  return listener;
}

// Whether `fd` becomes readable within `patience`.
bool readable_within(int fd, std::chrono::milliseconds patience) {
  // For a listener, readable means that a connection is waiting; for a pipe it also covers the
  // end, when the last writer has closed. A patience of 0 only looks at the present state. An
  // error of poll() counts as not readable.
  pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
  return ::poll(&watched, 1, static_cast<int>(patience.count())) == 1;
}

// A kind of child the daemon starts for a peer.
struct LaunchKind {
  std::string name;
  std::string tag;  // for file names
  // The frames nobody sends, in order, to start `argv` with `session_socket`.
  std::function<std::vector<std::string>(const std::vector<std::string>& argv,
                                         const std::string& session_socket)>
      frames;
  std::string launched;                // the reply to the last frame
  std::string connect_failed_message;  // the daemon's event when the socket is out of reach
};

// Both kinds run the same argv and session socket through the tests below; they differ in the
// request, the reply and the logged message. A kind may need several frames, and an elevated run
// needs two because its token has to be registered first.
std::vector<LaunchKind> launch_kinds() {
  return {
      {"sandboxed launch", "launch",
       [](const std::vector<std::string>& argv, const std::string& session_socket) {
         auto launch = plain_launch(argv);
         launch.session_socket = text(session_socket);
         return std::vector<std::string>{
             request_frame(request::LaunchQuorvelFsSandbox{std::move(launch)})};
       },
       kLaunched, "Failed to connect to session socket, killing child process"},
      {"elevated run", "run",
       [](const std::vector<std::string>& argv, const std::string& session_socket) {
         // Counts across calls, so each elevated run registers a token of its own: "peer-token-1",
         // then "peer-token-2" and so on, even when one test asks for several.
         static int issued = 0;
         auto run = elevated_run(argv, "peer-token-" + std::to_string(++issued));
         run.session_socket = text(session_socket);
         // The elements of a braced list are evaluated from left to right, so token_for() reads
         // `run` before it is moved from. Swapping the two would register an emptied token,
         // besides sending the frames in the wrong order.
         return std::vector<std::string>{token_for(run),
                                         request_frame(request::RunElevated{std::move(run)})};
       },
       kElevatedLaunched, "Failed to connect to session socket; killing elevated child"},
  };
}

// The replies to `frames`, each sent on a connection of its own as nobody.
std::string as_nobody_send_all(const fs::path& socket, const std::vector<std::string>& frames) {
  return as_nobody([&] {
    std::string replies;
    // Each reply replaces the one before, so the caller compares the answer to the last frame, the
    // launch or the run itself. With no frames the result is empty.
    for (const std::string& frame : frames)
      replies = round_trip(socket, frame);
    return replies;  // the last one
  });
}

TEST_F(UnprivilegedPeerTest, ASessionSocketIsConnectedOnlyWithThePeersOwnRights) {
  start_daemon();
  // The child runs as nobody and without a chroot, so the program has to lie where nobody can
  // reach it. `scratch_` was opened to 0755 for that.
  fs::copy_file(QV_TEST_SANDBOX_HELPER, scratch_.path() / "qv_sandbox_helper");
  const std::vector<std::string> report = {(scratch_.path() / "qv_sandbox_helper").string(),
                                           "report"};
  // Root's own listener: 0600 in a 0700 directory.
  const fs::path closed = scratch_.path() / "root-only";
  fs::create_directories(closed);
  // Connecting to a Unix socket needs search permission on its directory as well as write
  // permission on the socket. Here nobody lacks both, while root could connect, so a connection
  // would show that the daemon used its own rights.
  fs::permissions(closed, fs::perms(0700));
  // Nobody's listener, in a directory of nobody's.
  const fs::path own = scratch_.path() / "nobody-sockets";
  fs::create_directories(own);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  fs::permissions(own, fs::perms(0700));

  for (const LaunchKind& kind : launch_kinds()) {
    SCOPED_TRACE(kind.name);
    const fs::path roots = closed / (kind.tag + ".sock");
    const qv_base::UniqueFd root_listener = listen_at(roots);
    ASSERT_TRUE(root_listener.valid());
    ASSERT_EQ(::chmod(roots.c_str(), 0600), 0);
    const fs::path nobodys = own / (kind.tag + ".sock");
    const qv_base::UniqueFd nobody_listener = listen_at(nobodys);
    ASSERT_TRUE(nobody_listener.valid());
    ASSERT_EQ(::chown(nobodys.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(nobodys.c_str(), 0600), 0);

    // Counted first because the same log is read for both kinds, and waiting for a higher number
    // cannot be satisfied by an older event.
    const std::size_t refused_before = occurrences(daemon_->log(), kind.connect_failed_message);
    // The launch is answered as successful even though the socket is out of reach: the connection
    // is attempted for a child that already exists, and its failure shows only in the daemon's
    // log.
    EXPECT_EQ(as_nobody_send_all(daemon_->socket(), kind.frames(report, roots.string())),
              kind.launched);
    ASSERT_TRUE(qv_testkit::eventually(
        [&] { return occurrences(daemon_->log(), kind.connect_failed_message) > refused_before; },
        kPatience))
        << daemon_->log();
    // Looks without waiting. The failure has been logged by now, so a connection made on the way
    // to it would already stand in the listener's queue.
    EXPECT_FALSE(readable_within(root_listener.get(), std::chrono::milliseconds(0)))
        << "root's listener was never connected";
    EXPECT_NE(daemon_->log().find("Permission denied"), std::string::npos);

    EXPECT_EQ(as_nobody_send_all(daemon_->socket(), kind.frames(report, nobodys.string())),
              kind.launched);
    ASSERT_TRUE(readable_within(nobody_listener.get(), kPatience));
    const qv_base::UniqueFd session(
        ::accept4(nobody_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(session.valid());
    // The kernel records the credentials of the connecting process at the time it connects, so
    // nobody's ids here mean that the daemon had given up root's rights before connect(), not
    // merely afterwards.
    EXPECT_EQ(qv_platform::peer::getpeereid(session.get()),
              (qv_platform::peer::PeerIds{.effective_uid = kNobody, .effective_gid = kNobody}))
        << "the session sees the peer, not root";
  }
}

TEST_F(UnprivilegedPeerTest, AChildWithoutASessionNeverWritesTheDaemonsOwnStreams) {
  start_daemon();
  const fs::path marks = scratch_.path() / "nobody-marks";
  fs::create_directories(marks);
  ASSERT_EQ(::chown(marks.c_str(), kNobody, kNobody), 0);
  // The file is now closed to nobody, so the child cannot open it by name. What is left is a
  // descriptor inherited from the daemon, which file modes do not stop, and that is what the
  // script tries to write through.
  ASSERT_EQ(::chmod((scratch_.path() / "daemon" / "output").c_str(), 0600), 0);

  for (const LaunchKind& kind : launch_kinds()) {
    SCOPED_TRACE(kind.name);
    const std::string streams_before = daemon_->output();
    const std::size_t logged_before = occurrences(daemon_->log(), "line=\"forged-by-the-child\"");
    // The script makes this file as its last step, so once it exists both the writing and the
    // truncating are over and the streams can be compared.
    const fs::path done = marks / (kind.tag + "-done");
    // Appends a forged line to each stream it holds, then cuts them to
    // nothing, then leaves a mark.
    const std::vector<std::string> forge = {
        "/bin/sh", "-c",
        "echo forged-by-the-child; echo forged-by-the-child >&2; "
        "perl -e 'truncate(STDOUT, 0); truncate(STDERR, 0)' 2>/dev/null; : > '" +
            done.string() + "'"};
    EXPECT_EQ(as_nobody_send_all(daemon_->socket(), kind.frames(forge, "")), kind.launched);
    ASSERT_TRUE(qv_testkit::eventually([&] { return fs::exists(done); }, kPatience));
    EXPECT_EQ(daemon_->output(), streams_before) << "the daemon's streams are as they were";
    EXPECT_TRUE(qv_testkit::eventually(
        [&] {
          // Two more than before, one echo to standard output and one to standard error: 2 after
          // the sandboxed launch, 4 after the elevated run. The search text includes `line="`, so
          // the script itself does not count where its text appears in the log as an argument.
          return occurrences(daemon_->log(), "line=\"forged-by-the-child\"") == logged_before + 2;
        },
        kPatience))
        << "the child's lines are in the daemon's log, quoted";
  }
}

// The lines of the trampoline log `log` that the daemon did not start: its
// own begin with a time stamp in brackets, the child's and a failed
// spawn's with their fixed words.
std::vector<std::string> lines_not_from_the_daemon(const std::string& log) {
  // Returned as a list, so a failed comparison prints the offending lines. An empty line counts as
  // foreign too, since it has neither a stamp nor one of the fixed openings.
  std::vector<std::string> foreign;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // The forged text in the test below has a stamp of the right form, so the form alone would let
    // it through. Its year is excluded by hand: "[2031-01-01 00:00:00.000] spawned child" matches
    // the pattern and is still reported.
    const bool stamped =
        std::regex_search(line, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )")) &&
        !line.starts_with("[2031-");
    if (!stamped && !line.starts_with("pre_exec error: ") &&
        !line.starts_with("launch failed at spawn: ") && !line.starts_with("relay connect to "))
      foreign.push_back(line);
  }
  return foreign;
}

TEST_F(UnprivilegedPeerTest, TheTrampolineLogHoldsOnlyLinesTheDaemonWroteAndStaysSmall) {
  start_daemon();
  // The newlines at both ends make the forgery a complete line of its own wherever a field is
  // written out raw. It goes into the program name, PATH, the working directory, the chroot and
  // the session socket, so a single field left unquoted is enough to fail the test.
  const std::string forged =
      "\n[2031-01-01 00:00:00.000] spawned child pid=1 argv0=\"/bin/sh\" "
      "workdir=\"/\" chroot=\"\" uid=0 gid=0 spawn_time=0.000ms\n";
  auto launch = plain_launch({"/bin/true" + forged});
  launch.env = {{text("PATH"), text("/bin" + forged)}};
  launch.workdir = text("/" + forged);
  launch.chroot = text("/nowhere" + forged);
  launch.session_socket = text("/nowhere.sock" + forged);
  const std::string refused =
      as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{launch}));
  EXPECT_NE(refused.find("failed to spawn"), std::string::npos) << refused;
  // This copy serves twice: it is searched for forged lines now, and its size is the starting
  // point for the growth measured below.
  const std::string log = trampoline_log();
  EXPECT_NE(log.find("launch request: "), std::string::npos);
  EXPECT_EQ(lines_not_from_the_daemon(log), std::vector<std::string>{});

  // Launches with a PATH of 4 MiB each, refused at the spawn.
  auto long_path = plain_launch({"/bin/true"});
  // Linux does not accept a single environment string of this size at exec, so the child cannot
  // start and the failure path is what gets logged.
  long_path.env = {{text("PATH"), text(std::string(4U << 20, 'p'))}};
  const std::string frame = request_frame(request::LaunchQuorvelFsSandbox{long_path});
  const fs::path socket = daemon_->socket();
  const std::string replies = as_nobody([&] {
    std::string all;
    for (int index = 0; index < 4; ++index)
      all += round_trip(socket, frame);
    return all;
  });
  EXPECT_EQ(occurrences(replies, "failed to spawn"), 4U);
  // Four paths of 4 MiB written out in full would add 16 MiB, and the bound is 65536 bytes for the
  // four launches together, or 16384 on average.
  EXPECT_LT(trampoline_log().size() - log.size(), std::size_t{64} << 10)
      << "four launches grew the log little";
  EXPECT_EQ(lines_not_from_the_daemon(trampoline_log()), std::vector<std::string>{});
}

// Sets the soft descriptor limit of this process to `soft` for a scope:
// the daemon forked meanwhile starts with it.
class ScopedDescriptorLimit {
 public:
  // The soft limit may not exceed the hard one, so the smaller of the two is taken: asking for
  // 1024 under a hard limit of 512 sets 512. The hard limit is kept as it was, which lets the
  // destructor raise the soft one again.
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const rlimit lowered{.rlim_cur = std::min(soft, saved_.rlim_max), .rlim_max = saved_.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  // A copy would have a destructor too and restore the limit at the end of its own scope, while
  // the original was still meant to hold it down.
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// `copies` copies of `fd` sent with `bytes` in one message, as SCM_RIGHTS.
bool send_copies(int socket, std::string_view bytes, int fd, std::size_t copies) {
  // The same descriptor is listed several times, and the receiver gets a separate one for each
  // entry. A partial send and an error, taken as 0 bytes, both give false. `bytes` must not be
  // empty, since an error would then look like a complete send.
  const std::vector<int> descriptors(copies, fd);
  return qv_platform::send_with_rights(socket, bytes, descriptors).value_or(0) == bytes.size();
}

qv_base::UniqueFd connect_to(const fs::path& socket) {
  // As in listen_at(), the zeroed address keeps the path terminated, and failure gives an invalid
  // descriptor for the caller to check.
  qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    return {};
  return fd;
}

// Whether the daemon read everything sent on `fd` within `patience`.
bool all_read(int fd, std::chrono::milliseconds patience) {
  // An empty queue tells that the bytes were taken from the socket, not that they were acted on. A
  // daemon that dropped the connection needs a closer look, which still_served() gives.
  return qv_testkit::eventually(
      [&] {
        int unread = -1;
        return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
      },
      patience);
}

// Whether the daemon still serves the connection `fd`, whose message it
// read. One more header byte tells: a served connection reads it; a dropped
// one frees it unread only when it is closed, and then reads as ended.
bool still_served(int fd) {
  // In the test below two bytes of the four-byte length word have been sent already. This one
  // makes three, so a daemon that still serves the connection reads it and goes on waiting for the
  // fourth.
  if (::send(fd, "\x00", 1, MSG_NOSIGNAL) != 1 || !all_read(fd, std::chrono::seconds(10)))
    return false;
  char byte = 0;
  // Nothing to read on an open connection gives -1 with EAGAIN. An ended connection gives 0, and
  // waiting reply bytes give a positive number; neither counts as served. MSG_PEEK leaves whatever
  // is there in place.
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

TEST_F(UnprivilegedPeerTest, ARootPingIsAnsweredWhilePeerConnectionsHoldAllTheDescriptorsTheyCan) {
  // The daemon starts with the common default of 1024 descriptors.
  {
    // The limit is lowered just long enough for the daemon to start with it. The test process gets
    // its own limit back at the end of this block, so its own descriptors do not run short.
    const ScopedDescriptorLimit common(1024);
    start_daemon();
  }
  const fs::path socket = daemon_->socket();
  // Every connection nobody may hold, each sending with the first two bytes
  // of a request as many descriptors as the daemon keeps: the most one
  // message carries, fewer whenever a message did not fit any more, until
  // the daemon takes no more.
  std::vector<qv_base::UniqueFd> held;
  const qv_testkit::ForkedChild holder([&] {
    if (!drop_to_nobody())
      return false;
    // The pipe carries no data here; its write end is simply something to send copies of.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return false;
    const qv_base::UniqueFd read_end(ends[0]);
    const qv_base::UniqueFd write_end(ends[1]);
    // 253 is the most descriptors Linux passes in one message. When the daemon drops a connection
    // the number is halved, giving 126, 63, 31, 15, 7, 3, 1 and 0, and after a kept connection it
    // stays. 64 connections with 253 each would need 16192 descriptors, far beyond the daemon's
    // 1024, so the loop is meant to run into a bound.
    std::size_t copies = 253;
    while (held.size() < server::kMaxConnectionsPerUid) {
      qv_base::UniqueFd fd = connect_to(socket);
      if (!fd.valid() ||
          !send_copies(fd.get(), std::string_view("\x00\x00", 2), write_end.get(), copies) ||
          !all_read(fd.get(), std::chrono::seconds(10)))
        break;  // the daemon accepts or reads nothing more
      // A connection that is not kept closes when `fd` leaves the loop body, so each failed
      // attempt gives back what it held before the next and smaller one. If even 0 copies do not
      // hold, another round could not do better and the loop ends.
      if (still_served(fd.get()))
        held.push_back(std::move(fd));
      else if (copies == 0)
        break;
      else
        copies /= 2;
    }
    return !held.empty();
  });
  ASSERT_TRUE(holder.setup_succeeded());

  qv_base::Clock& clock = qv_base::system_clock();
  const auto sent = clock.now();
  // Sent while the child still holds its connections. The daemon needs a free descriptor to accept
  // this one, so the Ping fails if the peer could use them up. One second is far less than the
  // patience used elsewhere.
  EXPECT_TRUE(client::daemon_answers_ping(socket, std::chrono::seconds(1)));
  const auto answered_after = clock.now() - sent;
  RecordProperty(
      "ping_ms",
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(answered_after).count()));
}

TEST_F(UnprivilegedPeerTest, DescriptorsARequestDoesNotTakeAreClosedBeforeItRuns) {
  ASSERT_NO_FATAL_FAILURE(gate_the_quota_tool());
  start_daemon();
  const fs::path socket = daemon_->socket();
  const std::string usage = request_frame(request::QgroupShowBtrfs{text(btrfs_area_.string())});
  qv_testkit::ForkedCall peer([&] {
    if (!drop_to_nobody())
      return std::string("<could not drop to nobody>");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return std::string("<pipe>");
    const qv_base::UniqueFd read_end(ends[0]);
    qv_base::UniqueFd write_end(ends[1]);
    const qv_base::UniqueFd connection = connect_to(socket);
    // Sends the complete request together with three copies of the write end, which a quota query
    // has no use for. The daemon runs the query all the same, and what becomes of the copies is
    // what the pipe shows.
    if (!connection.valid() || !send_copies(connection.get(), usage, write_end.get(), 3))
      return std::string("<send>");
    // The peer gives up its own write end, so the copies sent to the daemon are all that keeps the
    // pipe open. Without this the read end could not reach its end, whatever the daemon did.
    write_end.reset();
    // The end of the pipe: the daemon closed every copy it was sent.
    if (!readable_within(read_end.get(), kPatience))
      return std::string("held while the request ran");
    char byte = 0;
    // Nothing is ever written to the pipe, so the expected read returns 0, the end of the pipe.
    return std::string(::read(read_end.get(), &byte, 1) == 0 ? "closed" : "<data>");
  });
  ASSERT_TRUE(qv_testkit::eventually([&] { return fs::exists(tool_started_); }, kPatience));
  // Waits for the peer's verdict while the tool is still held at the gate. The request therefore
  // cannot have finished, and "closed" means that the copies went before it ended. Opening the
  // gate earlier would let an ordinary cleanup after the request pass as well.
  const std::string seen = peer.result();
  // Only now can the request end.
  ASSERT_NO_FATAL_FAILURE(open_tool_gate());
  EXPECT_EQ(seen, "closed");
}

TEST_F(UnprivilegedPeerTest, DecisionTokensOfOnePeerPinLittleOfTheDaemonsMemory) {
  start_daemon();
  const fs::path socket = daemon_->socket();
  ASSERT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}),
            reply_frame(types::success_reply()));
  const std::size_t before = daemon_->resident_bytes();

  const auto registration_of = [](std::string_view token, std::size_t command_bytes) {
    return request_frame(
        request::RegisterDecisionToken{{.decision_token = text(token),
                                        .canonical_command = text(std::string(command_bytes, 'c')),
                                        .run_as_uid = kNobody,
                                        .run_as_gid = kNobody}});
  };
  // Tokens of 4 MiB each (held, they would take far more than the bound
  // below), then as many tokens just under the size bound as the peer's
  // share takes, and one more.
  const std::size_t near_bound = server::kMaxDecisionTokenBytes - 64;
  // The number of near-bound registrations that fit. The token names are five characters long, as
  // in "t-100", and the divisor allows 8 for them; the 64 bytes taken off above keep token and
  // command together below the bound on a single registration.
  const std::size_t fitting = server::kMaxDecisionTokenBytesPerPeer / (near_bound + 8);
  const std::string replies = as_nobody([&] {
    std::string all;
    // "huge-0" has 6 characters, so token and command come to 4194304 + 6 = 4194310 bytes, the
    // number the refusal below has to name.
    for (int index = 0; index < 4; ++index)
      all += round_trip(socket, registration_of("huge-" + std::to_string(index), 4U << 20));
    // Runs once more than `fitting`, so the last registration is the one that exceeds the peer's
    // share. Counting from 100 keeps the names equally long, and with them the size of each
    // registration.
    for (std::size_t index = 0; index <= fitting; ++index)
      all += round_trip(socket, registration_of("t-" + std::to_string(100 + index), near_bound));
    return all;
  });
  EXPECT_EQ(occurrences(replies, "RegisterDecisionToken refused: decision token and command of " +
                                     std::to_string((4U << 20) + 6) + " bytes exceed " +
                                     std::to_string(server::kMaxDecisionTokenBytes) + " bytes"),
            4U);
  // The counts have to match exactly: the four huge tokens add no success, and a single
  // registration is refused for the share. Had the huge ones been charged to the peer before they
  // were refused, fewer of the later ones would fit.
  EXPECT_EQ(occurrences(replies, reply_frame(types::success_reply())), fitting);
  EXPECT_EQ(occurrences(replies,
                        "RegisterDecisionToken refused: peer uid 65534 has too many bytes of "
                        "outstanding decision tokens (at most " +
                            std::to_string(server::kMaxDecisionTokenBytesPerPeer) + ")"),
            1U);

  const std::size_t after = daemon_->resident_bytes();
  RecordProperty("resident_growth_bytes", std::to_string(after - std::min(after, before)));
  EXPECT_LE(after, before + (std::size_t{4} << 20))
      << "before " << before << " bytes, after " << after << " bytes";
}

TEST_F(UnprivilegedPeerTest, APeerKeepsOnlyItsShareOfRunningSessions) {
  start_daemon();
  const fs::path socket = daemon_->socket();
  // The children sleep for 1000 seconds, so they do not end by themselves while the test counts
  // them, and each goes on occupying a place.
  const std::string sleeper =
      request_frame(request::LaunchQuorvelFsSandbox{plain_launch({"/bin/sleep", "1000"})});
  // The children are nobody's; they are ended here whatever the outcome.
  const auto spawned_pids = [&] {
    // The process numbers come from the trampoline log, the one place where the test can see the
    // children. The whole log is read on each call, so children started later are included and
    // those that have ended are still listed.
    std::vector<pid_t> pids;
    const std::regex spawned(R"(spawned child pid=(\d+) )");
    const std::string log = trampoline_log();
    for (std::sregex_iterator match(log.begin(), log.end(), spawned), end; match != end; ++match)
      pids.push_back(std::stoi((*match)[1]));
    return pids;
  };
  struct EndChildren {
    std::function<std::vector<pid_t>()> pids;
    // Runs on the way out even when an ASSERT below returns early, since the sleepers would
    // otherwise outlive the test. The numbers are read at that moment and not when the object is
    // made, because no child exists then.
    ~EndChildren() {
      for (const pid_t pid : pids())
        ::kill(pid, SIGKILL);
    }
  } const end_children{spawned_pids};

  const std::string filled = as_nobody([&] {
    std::string replies;
    for (std::size_t index = 0; index < server::kMaxSessionsPerUid; ++index)
      replies += round_trip(socket, sleeper);
    return replies;
  });
  // The rest has meaning only when the share is exactly full, so the test stops here otherwise.
  ASSERT_EQ(occurrences(filled, kLaunched), server::kMaxSessionsPerUid);
  EXPECT_EQ(as_nobody_send(sleeper),
            reply_frame(types::error_reply(
                "LaunchQuorvelFsSandbox refused: peer uid 65534 has too many running sandbox "
                "sessions (at most 64)")));
  auto run = elevated_run({"/bin/true"}, "kept-token");
  // The registration is accepted and the run refused, and it is the run's reply that is compared.
  // Sandboxed launches alone filled the share, so this shows that both kinds draw on the same
  // places.
  EXPECT_EQ(as_nobody_send_all(socket, {token_for(run), request_frame(request::RunElevated{run})}),
            reply_frame(types::error_reply(
                "RunElevated refused: peer uid 65534 has too many running sandbox sessions (at "
                "most 64)")));
  EXPECT_EQ(spawned_pids().size(), server::kMaxSessionsPerUid) << "no child beyond the share";
  // Sent by the test process, which is root, and asking for root's ids. The child ends by itself
  // and adds one to the number of exits waited for below.
  auto roots = plain_launch({"/bin/true"});
  roots.uid = 0;
  roots.gid = 0;
  EXPECT_EQ(testing::BlockingClient(socket).exchange(request::LaunchQuorvelFsSandbox{roots}),
            kLaunched)
      << "another user is not held back";

  // The places come back as the children end; the refused run kept its token.
  for (const pid_t pid : spawned_pids())
    ::kill(pid, SIGKILL);
  // A place is free only when the daemon has noticed the end of its child, so the test waits for
  // the log and not just for the signals. The number is the 64 sleepers and root's /bin/true, 65
  // in all.
  ASSERT_TRUE(qv_testkit::eventually(
      [&] {
        return occurrences(daemon_->log(), "Sandboxed child process exited (no session socket)") ==
               server::kMaxSessionsPerUid + 1;
      },
      kPatience));
  EXPECT_EQ(as_nobody_send(request_frame(request::RunElevated{run})), kElevatedLaunched);
}

// The owner of `path` itself, links not followed.
uid_t owner_of(const fs::path& path) {
  // A path that cannot be looked up gives the largest uid value, 4294967295, which equals none of
  // the users in these tests, so a missing file fails the comparison.
  struct ::stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

// Whether nobody can read the file at `path`.
bool nobody_reads(const fs::path& path) {
  // Opens the file with nobody's rights instead of judging by its mode bits, so a closed directory
  // on the way counts as well.
  return as_nobody([&] {
           return std::string(std::ifstream(path).is_open() ? "read" : "refused");
         }) == "read";
}

// Btrfs on a loop device whose top (root's, 0755) every user may enter,
// holding another user's subvolume `u1000` (0700, with a 0600 file), a
// second one of theirs and a directory of the peer's own, served by a
// daemon that allows the whole volume.
class AnotherUsersSubvolumes : public UnprivilegedPeerTest {
 protected:
  // Runs on top of the base set-up. The order matters: the files are written and closed off as
  // root, then given to their owner, and the daemon starts last, when the volume it is to allow is
  // mounted.
  void SetUp() override {
    // A skip inside the base set-up returns only from that function. The check that follows keeps
    // this one from building a volume in a test already marked as skipped.
    UnprivilegedPeerTest::SetUp();
    if (IsSkipped())
      return;
    QV_SKIP_UNLESS_BTRFS();
    volume_.emplace();
    // The peer has to be able to walk to the subvolumes, so that a refusal is about their owner. A
    // closed directory on the way gets a different answer, tested further down.
    for (const fs::path& dir : {volume_->mount_point().parent_path(), volume_->mount_point()})
      fs::permissions(dir, fs::perms(0755));
    theirs_ = volume_->create_subvolume("u1000");
    also_theirs_ = volume_->create_subvolume("u1000-work");
    write_text(theirs_ / "secret", "uid 1000's");
    fs::permissions(theirs_ / "secret", fs::perms(0600));
    fs::permissions(theirs_, fs::perms(0700));
    write_text(also_theirs_ / "work", "uid 1000's");
    for (const fs::path& tree : {theirs_, also_theirs_})
      give_tree(tree, kOtherUser);
    own_dir_ = volume_->mount_point() / "nobodys";
    fs::create_directory(own_dir_);
    ASSERT_EQ(::chown(own_dir_.c_str(), kNobody, kNobody), 0);
    start_daemon({volume_->mount_point().string()});
  }

  // A subvolume of the peer's own at `relative`, holding a file.
  [[nodiscard]] fs::path peers_subvolume(std::string_view relative) const {
    // The parent directory has to exist on the volume. Root makes the subvolume and gives it away
    // once the file is in it, so both belong to nobody.
    const fs::path made = volume_->create_subvolume(relative);
    write_text(made / "own-file", "nobody's");
    give_tree(made, kNobody);
    return made;
  }

  // The text names uid 1000, so it fits subvolumes given to `kOtherUser` only. The path is the one
  // found to be foreign, which need not be the one in the request.
  [[nodiscard]] std::string refusal_for(const fs::path& subvolume) const {
    return reply_frame(
        types::error_reply("Btrfs subvolume " + subvolume.string() +
                           " is owned by uid 1000, not by the requesting uid 65534"));
  }

  std::optional<qv_testkit::LoopBtrfs> volume_;
  fs::path theirs_;
  fs::path also_theirs_;
  fs::path own_dir_;
};

TEST_F(AnotherUsersSubvolumes, AreNeitherClonedNorSnapshottedNorDeleted) {
  // The destination lies in the allowed volume and is free, so the owner of the source is the one
  // thing left to refuse.
  const fs::path stolen = volume_->mount_point() / "stolen";
  const struct {
    std::string request;
    std::string frame;
    fs::path refused;
  } rows[] = {
      {"CloneBtrfs",
       request_frame(request::CloneBtrfs{{text(theirs_.string()), text(stolen.string())}}),
       theirs_},
      {"SnapshotBtrfs",
       request_frame(request::SnapshotBtrfs{{text(theirs_.string()), text(stolen.string())}}),
       theirs_},
      {"DeleteBtrfs", request_frame(request::DeleteBtrfs{text(also_theirs_.string())}),
       also_theirs_},
      {"DeleteBtrfs", request_frame(request::DeleteBtrfs{text(theirs_.string())}), theirs_},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request + " of " + row.refused.string());
    EXPECT_EQ(as_nobody_send(row.frame), refusal_for(row.refused));
  }

  // A snapshot taken first and refused afterwards would leave this name behind. symlink_status()
  // also notices a dangling link, which exists() on the path would report as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(stolen)));
  // Had the daemon made the data the peer's before it checked, owner or mode would have changed.
  // nobody_reads() then tries what the peer is really after.
  EXPECT_EQ(owner_of(theirs_ / "secret"), kOtherUser);
  EXPECT_EQ(fs::status(theirs_ / "secret").permissions(), fs::perms(0600));
  EXPECT_FALSE(nobody_reads(theirs_ / "secret"));
  EXPECT_TRUE(fs::exists(also_theirs_ / "work"));
}

TEST_F(AnotherUsersSubvolumes, ANestedOneKeepsTheTreeAroundItFromBeingDeleted) {
  const fs::path mine = peers_subvolume("nobodys/mine");
  const fs::path nested = volume_->create_subvolume("nobodys/mine/theirs");
  write_text(nested / "work", "uid 1000's");
  give_tree(nested, kOtherUser);

  // The peer owns the subvolume it names, yet the refusal names the nested one. The peer's own
  // file has to survive as well, so the whole tree is checked before the first deletion; a
  // deletion that stopped midway would already have taken something.
  EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(mine.string())})),
            refusal_for(nested));
  EXPECT_TRUE(fs::exists(nested / "work"));
  EXPECT_TRUE(fs::exists(mine / "own-file"));
}

TEST_F(AnotherUsersSubvolumes, ACloneOfItsOwnChangesOnlyWhatSomeoneElseOwns) {
  const fs::path mine = volume_->create_subvolume("mine");
  fs::create_directories(mine / "dir");
  write_text(mine / "dir" / "own-file", "nobody's");
  // Runs before the foreign file and the link are added, so those two keep their owners, uid 1000
  // and root, while the rest of the tree is nobody's.
  give_tree(mine, kNobody);
  // Left by another user in the peer's tree, and a link of root's that leads
  // out of it.
  write_text(mine / "dir" / "left-by-1000", "uid 1000's");
  ASSERT_EQ(::lchown((mine / "dir" / "left-by-1000").c_str(), kOtherUser, kOtherUser), 0);
  write_text(outside_ / "target", "outside the tree");
  fs::create_symlink(outside_ / "target", mine / "out");
  // The change time serves as a trace of ownership calls. Linux updates it on a chown even when
  // the owner stays the same, and a Btrfs snapshot carries it over, so an equal time in the clone
  // shows that the file was not touched.
  struct ::statx before {};
  ASSERT_EQ(::statx(AT_FDCWD, (mine / "dir" / "own-file").c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME,
                    &before),
            0);

  const fs::path clone = own_dir_ / "clone";
  EXPECT_EQ(as_nobody_send(
                request_frame(request::CloneBtrfs{{text(mine.string()), text(clone.string())}})),
            reply_frame(types::response::BtrfsSubvolume{text(clone.string())}));

  // Five entries, two of which had other owners in the source: `left-by-1000` and the link `out`.
  // In the clone they have to be nobody's like the rest.
  for (const fs::path& path : {clone, clone / "dir", clone / "dir" / "own-file",
                               clone / "dir" / "left-by-1000", clone / "out"})
    EXPECT_EQ(owner_of(path), kNobody) << path;
  EXPECT_EQ(owner_of(mine / "dir" / "left-by-1000"), kOtherUser) << "the source is left alone";
  EXPECT_EQ(owner_of(outside_ / "target"), 0U) << "the link is given away, not followed";
  // What already was the peer's is not written again.
  struct ::statx after {};
  ASSERT_EQ(::statx(AT_FDCWD, (clone / "dir" / "own-file").c_str(), AT_SYMLINK_NOFOLLOW,
                    STATX_CTIME, &after),
            0);
  // Seconds and nanoseconds are both compared, since a chown right after the file was made could
  // fall within the same second.
  EXPECT_EQ(after.stx_ctime.tv_sec, before.stx_ctime.tv_sec);
  EXPECT_EQ(after.stx_ctime.tv_nsec, before.stx_ctime.tv_nsec);
}

TEST_F(AnotherUsersSubvolumes, ItsOwnIsSnapshottedAndDeletedInTheAllowedPathsRootOwns) {
  // The volume's top is root's (0755): the peer could not write there, and
  // the allowlist lets the daemon make and delete its snapshots there.
  const fs::path mine = peers_subvolume("mine");
  // At the top of the volume, where root made the directory and nobody has no write permission.
  // The clone there and both deletions succeed because the path is allowed and the source is the
  // peer's own.
  const fs::path copy = volume_->mount_point() / "copy";
  EXPECT_EQ(as_nobody_send(
                request_frame(request::CloneBtrfs{{text(mine.string()), text(copy.string())}})),
            reply_frame(types::response::BtrfsSubvolume{text(copy.string())}));
  EXPECT_EQ(owner_of(copy / "own-file"), kNobody);
  for (const fs::path& subvolume : {copy, mine}) {
    EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(subvolume.string())})),
              reply_frame(types::success_reply()));
    EXPECT_FALSE(fs::exists(subvolume));
  }
}

TEST_F(AnotherUsersSubvolumes, ANameBehindADirectoryClosedToThePeerGetsOneAnswerPresentOrAbsent) {
  const fs::path mine = peers_subvolume("nobodys/mine");
  // Root's private directory, holding a subvolume of another user's and one
  // of the peer's own that it cannot reach.
  const fs::path closed = volume_->mount_point() / "roots-private";
  // The directory is closed before anything is put in it. Root still builds both subvolumes
  // inside, since its access does not depend on the mode.
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms(0700));
  const fs::path theirs = volume_->create_subvolume("roots-private/theirs");
  give_tree(theirs, kOtherUser);
  const fs::path stranded = peers_subvolume("roots-private/stranded");
  const fs::path copy = own_dir_ / "copy";

  // Three cases behind one closed directory: a subvolume of another user's, one of the peer's own,
  // and a name that does not exist. The expected text differs only in the name the peer sent, so
  // the reply does not tell it which case it hit.
  for (const fs::path& name : {theirs, stranded, closed / "absent"}) {
    SCOPED_TRACE(name.string());
    const std::string unreachable = reply_frame(types::error_reply(
        "Btrfs path " + name.string() + " is not reachable by the requesting uid 65534"));
    EXPECT_EQ(as_nobody_send(
                  request_frame(request::CloneBtrfs{{text(name.string()), text(copy.string())}})),
              unreachable);
    // Here the closed name is the destination and the source is the peer's own. An answer such as
    // "already exists" would give away what is inside, so this direction needs the same reply.
    EXPECT_EQ(as_nobody_send(
                  request_frame(request::CloneBtrfs{{text(mine.string()), text(name.string())}})),
              unreachable);
    EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(name.string())})),
              unreachable);
    EXPECT_EQ(as_nobody_send(request_frame(request::QgroupShowBtrfs{text(name.string())})),
              unreachable);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
  // Ownership alone is not enough: the peer owns this subvolume but cannot reach it, so its
  // request to delete it must have done nothing. Root's request below shows that the subvolume
  // could be deleted.
  EXPECT_TRUE(fs::exists(stranded / "own-file"));
  // Root reaches it all.
  EXPECT_EQ(testing::BlockingClient(daemon_->socket())
                .exchange(request::DeleteBtrfs{text(stranded.string())}),
            reply_frame(types::success_reply()));
  EXPECT_FALSE(fs::exists(stranded));
}

// 2030-01-01, a lease expiry after every test's "now".
constexpr std::uint64_t kLeaseExpiry = 1893456000;

types::ZfsResourceIdentity zfs_identity_of(std::string_view owner,
                                           std::uint64_t expires = kLeaseExpiry) {
  // Branch, lease and lifecycle are the same for each identity made here, so two of them differ
  // only in the owner and, where given, the expiry. A refusal can then be traced to the owner.
  return {.owner = text(owner),
          .branch = text("main"),
          .lease_id = text("lease-1"),
          .lease_expires_epoch = expires,
          .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
}

// Another account's workspace in a fake pool (labelled "alice", mounted on a
// 0700 directory of uid 1000's) with a snapshot of it, and a workspace of
// nobody's own.
class AnotherAccountsDatasets : public UnprivilegedPeerTest {
 protected:
  void SetUp() override {
    UnprivilegedPeerTest::SetUp();
    if (IsSkipped())
      return;
    // Looked up on the machine, since the account behind uid 65534 need not have the same name
    // everywhere, and the owner label is compared with an account name and not a number.
    const auto nobody = qv_platform::user_database_name(kNobody);
    ASSERT_TRUE(nobody.has_value()) << "no account for uid 65534";
    nobody_account_ = *nobody;
    fs::create_directories(mounted_);
    fs::permissions(mounted_, fs::perms(0700));
    // The mountpoint itself belongs to uid 1000, so the test can see afterwards whether a request
    // handed the directory to somebody else.
    ASSERT_EQ(::chown(mounted_.c_str(), kOtherUser, kOtherUser), 0);
    zfs_.add_dataset("pool/ws");
    zfs_.add_dataset("pool/ws/u1000", {.mountpoint = mounted_, .mounted = true});
    stamp("pool/ws/u1000", zfs_identity_of("alice"));
    zfs_.add_snapshot("pool/ws/u1000@base");
    stamp("pool/ws/u1000@base", zfs_identity_of("alice"));
    zfs_.add_dataset("pool/ws/mine", {.mountpoint = scratch_.path() / "mine"});
    stamp("pool/ws/mine", zfs_identity_of(nobody_account_));
    // Started last, so the pool and its labels are complete before the first request.
    start_daemon();
  }

  // Writes the identity straight into the fake pool, as the five properties in which a dataset
  // carries its label. It is done without a request, so the labels can name an account other than
  // the peer's.
  void stamp(const std::string& name, const types::ZfsResourceIdentity& identity) {
    const auto as_text = [](const types::ByteString& bytes) {
      return std::string(bytes.begin(), bytes.end());
    };
    zfs_.set_property(name, "qv:owner", as_text(identity.owner))
        .set_property(name, "qv:branch", as_text(identity.branch))
        .set_property(name, "qv:lease-id", as_text(identity.lease_id))
        .set_property(name, "qv:lease-expires", std::to_string(identity.lease_expires_epoch))
        .set_property(name, "qv:lifecycle", as_text(identity.lifecycle));
  }

  // `target` is the dataset whose label is at fault. The account the label would have to carry is
  // looked up in SetUp, so that has to have run.
  [[nodiscard]] std::string refusal_on(std::string_view target) const {
    return reply_frame(types::error_reply("refusing ZFS operation on " + std::string(target) +
                                          ": qv:owner must be " + nobody_account_ +
                                          ", the account of the requesting uid 65534"));
  }

  std::string nobody_account_;
  fs::path mounted_ = scratch_.path() / "u1000";
  testing::FakeZfs zfs_{bin_};
};

TEST_F(AnotherAccountsDatasets, AreNeitherNamedNorTouchedButThePeersOwnAre) {
  // These policies repeat the labels set in SetUp exactly. A daemon that only compared the request
  // with the label would find them equal and carry the request out; the refusal has to come from
  // the peer's own account.
  const types::ZfsResourcePolicy alices{.owner = text("alice"),
                                        .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
  const types::ZfsExactResourcePolicy alices_exact{
      .owner = text("alice"),
      .branch = text("main"),
      .lease_id = text("lease-1"),
      .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
  const types::ZfsResourceIdentity own = zfs_identity_of(nobody_account_);
  // The label is anyone's to read: naming it proves nothing.
  const struct {
    types::Request request;
    // Not always the name the request would act on: a clone is refused for its source snapshot,
    // and the creation of pool/ws/u1000/inside for the dataset it would lie in.
    std::string refused_on;
  } rows[] = {
      {request::DeleteZfsOwned{{text("pool/ws/u1000"), alices}}, "pool/ws/u1000"},
      {request::UnmountZfsOwned{{text("pool/ws/u1000"), alices}}, "pool/ws/u1000"},
      {request::DeleteZfsExact{{text("pool/ws/u1000"), alices_exact}}, "pool/ws/u1000"},
      {request::UnmountZfsExact{{text("pool/ws/u1000"), alices_exact}}, "pool/ws/u1000"},
      {request::ConfirmZfsAbsentExact{{text("pool/ws/u1000"), alices_exact}}, "pool/ws/u1000"},
      {request::RenewZfsLease{{.targets = {text("pool/ws/u1000")},
                               .identity = zfs_identity_of("alice", kLeaseExpiry + 1)}},
       "pool/ws/u1000"},
      // A replay of her own creation would hand her mountpoint over.
      {request::CreateZfsOwned{{text("pool/ws/u1000"), zfs_identity_of("alice")}}, "pool/ws/u1000"},
      // Her data, under the peer's own label.
      {request::CloneZfsOwned{{text("pool/ws/u1000@base"), text("pool/ws/copy"), own}},
       "pool/ws/u1000@base"},
      {request::SnapshotZfsOwned{{text("pool/ws/u1000"), text("pool/ws/u1000@mine"), own}},
       "pool/ws/u1000"},
      {request::CreateZfsOwned{{text("pool/ws/u1000/inside"), own}}, "pool/ws/u1000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(qv_ssz::alternative_name(row.request)));
    EXPECT_EQ(as_nobody_send(request_frame(row.request)), refusal_on(row.refused_on));
  }

  // Reading commands are not counted, since the daemon has to read a label to judge it. The counts
  // are taken here, before the peer's own dataset is deleted below.
  for (const char* changing : {"destroy", "unmount", "set", "create", "clone", "snapshot", "mount"})
    EXPECT_EQ(zfs_.count(changing), 0U) << "zfs " << changing;
  EXPECT_TRUE(zfs_.exists("pool/ws/u1000@base"));
  EXPECT_TRUE(zfs_.is_mounted("pool/ws/u1000"));
  // The renewal asked for one second more, 1893456001, so a value still at 1893456000 shows that
  // it was not applied.
  EXPECT_EQ(zfs_.local_property("pool/ws/u1000", "qv:lease-expires"), std::to_string(kLeaseExpiry));
  EXPECT_EQ(owner_of(mounted_), kOtherUser);

  // What carries the peer's own account is its to release.
  EXPECT_EQ(as_nobody_send(request_frame(request::DeleteZfsOwned{
                {text("pool/ws/mine"),
                 {.owner = text(nobody_account_),
                  .lifecycle = text(types::kEphemeralWorkspaceLifecycle)}}})),
            reply_frame(types::success_reply()));
  EXPECT_FALSE(zfs_.exists("pool/ws/mine"));
}

// The reply a frame carries; an ErrorText naming the fault when it carries
// none.
types::Response decoded(const std::string& frame) {
  // A frame begins with a four-byte length, so anything shorter cannot hold a reply. What was
  // received goes into the error text, where a failing test can show it.
  if (frame.size() < 4)
    return types::error_reply("<no reply frame: " + frame + ">");
  // Skips the four length bytes; the rest is the encoded reply. The view points into `frame` and
  // copies nothing, so the string has to outlive the decoding.
  const qv_ssz::ByteView body(reinterpret_cast<const std::uint8_t*>(frame.data()) + 4,
                              frame.size() - 4);
  auto reply = types::from_ssz_bytes<types::Response>(body);
  return reply ? *std::move(reply) : types::error_reply("<undecodable reply frame>");
}

// A process, kept as it is now: it cannot be mistaken for a later one
// reusing its number.
class KeptProcess {
 public:
  // If the process is already gone the call gives -1 and valid() is false. Check valid() before
  // running(): poll() ignores a negative descriptor and returns 0, which running() would take for
  // a live process.
  explicit KeptProcess(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  [[nodiscard]] bool valid() const { return fd_.valid(); }
  // Whether it still runs: its descriptor turns readable once it ended.
  [[nodiscard]] bool running() const {
    pollfd watched{.fd = fd_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&watched, 1, 0) == 0;
  }

 private:
  qv_base::UniqueFd fd_;
};

// Where nobody may make what a mount of its own needs.
fs::path nobodys_home(const fs::path& scratch) {
  // An EXPECT is used because the function returns a value, and a failed ASSERT can only leave a
  // function that returns nothing.
  const fs::path home = scratch / "nobody-home";
  fs::create_directories(home);
  EXPECT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  return home;
}

TEST_F(UnprivilegedPeerTest, OnlyTheUidThatMountedAFuseHostStopsIt) {
  QV_SKIP_UNLESS_FUSE();
  // The real unmount tool: a host left mounted would outlive the test.
  fs::remove(bin_.dir() / "umount");
  // Both variables have to be set before start_daemon(), since the daemon takes over the
  // environment at its start. They stay set until the test ends.
  const qv_testkit::ScopedEnv runtime("QUORVELFS_FUSE_RUNTIME_DIR",
                                      (scratch_.path() / "fuse-run").string());
  const qv_testkit::ScopedEnv host("QUORVELFS_FUSE_HOST_BIN", QV_TEST_FUSE_HOST);
  start_daemon();
  const fs::path mount_point = scratch_.path() / "fuse-mnt";
  types::QuorvelFsFuseMountRequest mount;
  mount.mount_point = text(mount_point.string());
  // Root mounts by sending the request from the test process. The reply is decoded and not
  // compared, because it carries the host's process number, which is not known in advance.
  const types::Response mounted = decoded(
      testing::BlockingClient(daemon_->socket()).exchange(request::MountQuorvelFsFuse{mount}));
  const auto* status = std::get_if<types::response::FuseStatus>(&mounted);
  ASSERT_NE(status, nullptr) << "reply " << mounted.index() << "\n" << daemon_->log();
  const KeptProcess roots_host(static_cast<pid_t>(status->value.pid));
  ASSERT_TRUE(roots_host.valid());

  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsFuse{})),
            reply_frame(types::error_reply("QuorvelFS FUSE unmount refused: peer uid 65534 "
                                           "cannot unmount the host mounted by uid 0")));
  EXPECT_TRUE(roots_host.running());
  // A host that still runs is not enough, since the mount could have been detached from under it.
  // The mount table is asked as well, before and after root's own unmount.
  EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point), true);

  EXPECT_EQ(testing::BlockingClient(daemon_->socket()).exchange(request::UnmountQuorvelFsFuse{}),
            reply_frame(types::success_reply()));
  EXPECT_EQ(qv_platform::is_mount_root(*qv_platform::posix_host_calls(), mount_point), false);
}

TEST_F(UnprivilegedPeerTest, OnlyTheUidThatMountedAnInterposeHostStopsOrReplacesIt) {
  const qv_testkit::ScopedEnv runtime("QUORVELFS_INTERPOSE_RUNTIME_DIR",
                                      (scratch_.path() / "interpose-run").string());
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  start_daemon();
  const fs::path roots_repo = scratch_.path() / "roots-repo";
  fs::create_directories(roots_repo);
  const fs::path home = nobodys_home(scratch_.path());
  const fs::path own_repo = home / "repo";
  fs::create_directories(own_repo);
  ASSERT_EQ(::chown(own_repo.c_str(), kNobody, kNobody), 0);
  // Socket and runtime directory lie in nobody's home, so the peer can use these places itself and
  // a refusal does not come from them.
  const types::QuorvelFsInterposeMountHints own_places{
      .socket_path = text((home / "run" / "interpose.sock").string()),
      .runtime_dir = text((home / "run").string())};
  // The same bytes are sent twice, first while root's session stands and again after it has ended.
  // The first is refused and the second accepted, so what decides is who owns the running session.
  const std::string own_mount = request_frame(request::MountQuorvelFsInterposeWithHints{
      {{.repo_root = text(own_repo.string()), .uid = kNobody, .gid = kNobody}, own_places}});

  const types::Response mounted =
      decoded(testing::BlockingClient(daemon_->socket())
                  .exchange(request::MountQuorvelFsInterpose{
                      {.repo_root = text(roots_repo.string()), .uid = 0, .gid = 0}}));
  const auto* status = std::get_if<types::response::InterposeStatus>(&mounted);
  ASSERT_NE(status, nullptr) << "reply " << mounted.index() << "\n" << daemon_->log();
  const KeptProcess roots_host(static_cast<pid_t>(status->value.pid));
  ASSERT_TRUE(roots_host.valid());

  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::error_reply("QuorvelFS interpose unmount refused: peer uid 65534 "
                                           "cannot unmount the session mounted by uid 0")));
  // A mount of another repository would replace root's session.
  EXPECT_EQ(as_nobody_send(own_mount),
            reply_frame(types::error_reply("QuorvelFS interpose mount refused: peer uid 65534 "
                                           "cannot replace the session mounted by uid 0")));
  EXPECT_TRUE(roots_host.running());
  EXPECT_FALSE(fs::exists(own_repo / "host-starts"));

  // Once root's session is gone, the peer's own is the peer's to end.
  EXPECT_EQ(
      testing::BlockingClient(daemon_->socket()).exchange(request::UnmountQuorvelFsInterpose{}),
      reply_frame(types::success_reply()));
  // Nobody's session now takes the place of root's. The unmount that follows is the request
  // refused above, and it succeeds because the uid that mounted is the one that asks.
  const types::Response own = decoded(as_nobody_send(own_mount));
  ASSERT_NE(std::get_if<types::response::InterposeStatus>(&own), nullptr) << daemon_->log();
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::success_reply()));
}

TEST_F(UnprivilegedPeerTest, AnInterposeMountOverWhatThePeerCannotReadIsRefusedAlikeForAnyName) {
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  start_daemon();
  // Root's private directory: what it holds is none of the peer's business.
  const fs::path closed = scratch_.path() / "roots-private";
  fs::create_directories(closed / "present");
  fs::permissions(closed, fs::perms(0700));
  const fs::path home = nobodys_home(scratch_.path());
  // The link belongs to nobody and lies in its own home, but leads into the closed directory. A
  // check on the link alone would accept it, so the daemon has to judge the place it leads to.
  fs::create_directory_symlink(closed / "present", home / "into-private");
  ASSERT_EQ(::lchown((home / "into-private").c_str(), kNobody, kNobody), 0);
  const fs::path unlisted = home / "unlisted";
  fs::create_directory(unlisted);
  ASSERT_EQ(::chown(unlisted.c_str(), kNobody, kNobody), 0);
  // Write and search permission without read: nobody owns the directory and may enter it, but
  // cannot list it. Being the owner or getting in must not be enough to mount it.
  fs::permissions(unlisted, fs::perms(0300));
  const types::QuorvelFsInterposeMountHints own_places{
      .socket_path = text((home / "run" / "interpose.sock").string()),
      .runtime_dir = text((home / "run").string())};

  // Covers a name that exists, one that does not, the closed directory itself, a link into it and
  // a directory that cannot be listed. The refusals differ only in the path, given as the peer
  // wrote it, so a link's target is not revealed.
  for (const fs::path& root :
       {closed / "present", closed / "absent", closed, home / "into-private", unlisted}) {
    SCOPED_TRACE(root.string());
    EXPECT_EQ(
        as_nobody_send(request_frame(request::MountQuorvelFsInterposeWithHints{
            {{.repo_root = text(root.string()), .uid = kNobody, .gid = kNobody}, own_places}})),
        reply_frame(types::error_reply("QuorvelFS interpose mount refused: peer uid 65534 "
                                       "cannot read the repository root " +
                                       root.string())));
  }
  EXPECT_FALSE(fs::exists(closed / "present" / "host-starts"));
  // The refusal comes before the daemon prepares anything: not even the runtime directory the peer
  // asked for was made.
  EXPECT_FALSE(fs::exists(home / "run"));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
