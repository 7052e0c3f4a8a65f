// The daemon's socket from the other side: a peer that dropped to nobody
// and speaks the wire format. It may ask for nothing it could not do itself
// (refused requests, a chroot cleaned up with its rights only, no secret of
// its requests in any log), and cannot starve the daemon's other clients
// (idle frames, a slow tool). Each fault is checked on disk and in the
// daemon's log, not only in the reply.

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/clock.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_server.hpp"
#include "qv_fs_snapshots_daemon/server/decision_tokens.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/forked_child.hpp"
#include "secret_everywhere.hpp"
#include "unprivileged_peer.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

using testing::frame_of_body;
using testing::hex;

// Raw request frames go to a running daemon, most of them sent as nobody, and most replies are
// compared whole, byte for byte, with the frame expected. The first test walks a table of refusals
// against one shared daemon; the later tests each start their own and look at memory, chroot
// cleanup, log contents, liveness and a blocked tool. Work done as another user in a forked child
// leaves the test process its own rights, so it can act as a second client in the same test.
// Effects that come after a reply are polled for up to kPatience.
class RefusedRequests;

// A request beyond the peer's rights: what is set up first, the bytes it
// sends, the refusal it gets, and what must hold afterwards.
struct RefusalRow {
  std::string fault;
  // May be empty: the test looks before it calls, since calling an empty std::function throws.
  std::function<void(RefusedRequests&)> arrange;
  // Built only after `arrange` has run, so it may rely on what that set up.
  std::function<std::string(RefusedRequests&)> request;
  // The whole error text, not a part of it: a changed word or uid in the daemon's message fails
  // the row.
  std::string refusal;
  // Called without a look at whether it is set, so every row has to supply one.
  std::function<void(RefusedRequests&)> check;
};

class RefusedRequests : public UnprivilegedPeerTest {
 public:
  // All rows run in this order against the same daemon, so each inherits what the earlier ones
  // left: the token row leaves nobody's share of tokens used up or nearly so, and the last row
  // searches the log from the daemon's start. A row that launches a sandbox successfully has to
  // come after that one.
  std::vector<RefusalRow> rows() {
    // The lambdas below capture this by value because they run after rows() has returned. The
    // directory name has to stay the same as the one given to chroot_of in that row's `arrange`.
    const std::string other_tree = (staging_ / "sandbox-of-uid1000").string();
    return {
        {"a forced reset of fskitd",
         {},
         [](RefusedRequests&) { return frame_of_body(hex("16 01")); },
         "ResetFskit refused: peer uid 65534 cannot force a reset of fskitd; only root may",
         [](RefusedRequests& test) {
           // The right error text could still follow a reset already begun; no tool run at all
           // shows that the refusal came first.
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
           const fs::path socket = test.daemon_->socket();
           // The replies come back joined in one string, and the success frames in it are counted:
           // a single registration refused early leaves the count one short of the limit.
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
           // Spends the first token registered above, over a new connection, so a token has to
           // outlive the connection that registered it. The command runs as nobody itself and asks
           // for no other identity.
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
           // A launch that was accepted would have its tree cleaned up afterwards, so both files
           // still being there shows that the refusal stopped the cleanup too.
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
  const std::size_t before = daemon_->resident_bytes();

  // Every connection nobody may hold, each announcing the largest body the
  // daemon takes and sending none of it.
  std::vector<qv_base::UniqueFd> held;
  // The lambda fills the child's copy of `held`; this process's copy stays empty. The vector is
  // declared outside the lambda so that the descriptors stay open in the child after the lambda
  // returns, and the connections last as long as `holder`.
  const qv_testkit::ForkedChild holder([&] {
    // Comes before any connect, because the kernel records a Unix peer's credentials at that
    // moment; connecting first would count against root.
    if (!drop_to_nobody())
      return false;
    for (std::size_t index = 0; index < server::kMaxConnectionsPerUid; ++index) {
      qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The structure is zeroed and one byte is left out of the copy, so the path always ends in a
      // zero.
      std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
      // The length 4 is given outright because the first byte is zero and would end a C string.
      // Read high byte first, the word is 0x00ffffff, or 16,777,215 bytes of body.
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          ::send(fd.get(), "\x00\xff\xff\xff", 4, MSG_NOSIGNAL) != 4)
        return false;
      held.push_back(std::move(fd));
    }
    // Until the daemon has read every length word: nothing sent is left
    // unread.
    return qv_testkit::eventually(
        [&] {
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
  // One connection beyond the limit, made while `holder` still has all of its own open.
  EXPECT_EQ(as_nobody_send(request_frame(request::Ping{})),
            reply_frame(types::error_reply(
                "too many open connections from uid 65534 (at most 64); connection refused")));
  // 4 << 20 is 4,194,304 bytes; shared among 64 connections that is 65,536 bytes each, far below
  // the nearly 16 MiB each one announced.
  expect_daemon_growth_within(before, std::size_t{4} << 20);
}

TEST_F(UnprivilegedPeerTest, AChrootOfItsOwnIsRemovedWithThePeersRightsOnly) {
  start_daemon();
  const fs::path tree = chroot_of("sandbox-of-nobody", kNobody);
  qv_testkit::write_file(outside_ / "target", "outside the tree");
  // A cleanup that followed this link would delete `target` outside the tree.
  ASSERT_EQ(::symlink(outside_.c_str(), (tree / "out").c_str()), 0);
  // lchown changes the link itself; chown would follow it and give nobody the outside directory.
  ASSERT_EQ(::lchown((tree / "out").c_str(), kNobody, kNobody), 0);
  // Another user's directory inside: the peer itself could not empty it.
  fs::create_directories(tree / "theirs");
  qv_testkit::write_file(tree / "theirs" / "file", "another user's");
  give_tree(tree / "theirs", kOtherUser);

  EXPECT_EQ(as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{chrooted_launch(tree)})),
            reply_frame(types::response::SandboxLaunched{
                {.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}}));

  // The launch reply does not wait for the cleanup, so the log is polled. Failure is the expected
  // end here, as `theirs` cannot be emptied, and the disk checks below make sense only after it.
  ASSERT_TRUE(qv_testkit::eventually(
      [&] {
        return daemon_->log().find("Failed to clean up chroot directory") != std::string::npos;
      },
      kPatience))
      << daemon_->log();
  // Real and effective ids both have to be nobody's: a process that had switched only its
  // effective ids would show uid=0 and not match.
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
  // symlink_status looks at the link itself; a plain exists would follow it and also report false
  // for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "out")));
  EXPECT_TRUE(fs::exists(outside_ / "target")) << "the link is removed, not followed";
}

TEST_F(UnprivilegedPeerTest, NoFieldOfAnyRequestPutsASecretInTheLog) {
  start_daemon();
  const std::vector<std::string> frames = secret_everywhere::request_frames(kNobody);
  const fs::path socket = daemon_->socket();
  (void)as_nobody([&] {
    // Replies are ignored: whether a request succeeds does not matter here, only what it leaves in
    // the logs.
    for (const std::string& frame : frames)
      (void)round_trip(socket, frame);
    return std::string();
  });

  const std::string plaintext = daemon_->log(LogFormat::plaintext);
  // Finding no secret proves nothing about a request the daemon never processed, so the count has
  // to equal the number of frames sent. The trampoline's log gets a similar check below.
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
    for (const std::string& piece : secret_everywhere::secret_pieces())
      EXPECT_EQ(written.find(piece), std::string::npos) << name << " holds \"" << piece << "\"";
  }
}

TEST_F(UnprivilegedPeerTest, StatusCallsTheDaemonRunningOnlyWhileItAnswers) {
  start_daemon();
  EXPECT_TRUE(client::daemon_answers_ping(daemon_->socket(), kPatience));
  daemon_->kill();
  // Without the file, the failed ping below could come from a missing path instead of a daemon
  // that no longer answers.
  ASSERT_TRUE(fs::exists(daemon_->socket())) << "a daemon that crashed leaves its socket";
  EXPECT_FALSE(client::daemon_answers_ping(daemon_->socket(), kPatience));
}

TEST_F(UnprivilegedPeerTest, ASlowToolForOnePeerLeavesAnotherClientsPingAnswered) {
  ASSERT_NO_FATAL_FAILURE(gate_the_quota_tool());
  start_daemon();
  const fs::path socket = daemon_->socket();
  const std::string usage = request_frame(request::QgroupShowBtrfs{text(btrfs_area_.string())});
  // Runs in a child of its own, so this process can send the Ping while the request is still
  // waiting.
  qv_testkit::ForkedCall slow([&] {
    if (!drop_to_nobody())
      return std::string("<could not drop to nobody>");
    return round_trip(socket, usage);
  });
  // Until the tool has started, the Ping could simply be served ahead of the slow request and
  // prove nothing.
  ASSERT_TRUE(qv_testkit::eventually([&] { return fs::exists(tool_started_); }, kPatience));

  qv_base::Clock& clock = qv_base::system_clock();
  const auto sent = clock.now();
  const std::string pinged = testing::BlockingClient(socket).exchange(request::Ping{});
  const auto answered_after = clock.now() - sent;
  // Sampled before the gate opens; afterwards the slow call may finish at any time and the answer
  // would mean nothing.
  const bool slow_still_outstanding = !slow.finished();

  // Let the tool end, then see the slow request answered too.
  ASSERT_NO_FATAL_FAILURE(open_tool_gate());
  // result() needs the tool to end, so the gate has to be open by now. The checks on the Ping come
  // later, so that the slow call is finished first whatever they find.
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

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
