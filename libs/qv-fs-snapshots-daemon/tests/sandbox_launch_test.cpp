/*
 * Starts real children through the daemon's sandbox launch and checks what the caller, the child
 * and the trampoline log each see, along with the refusals that stop a launch before it starts.
 * The launch tests share one path: a request is built and changed, launch answers it, the event
 * loop runs until the child ends, and then streams, log, journal and session count are read. Cases
 * that run the child as another user are skipped unless the test is root. The final tests go below
 * or around a launch: they call the timeout parser and the authorization check directly, and the
 * dispatcher with a request it must refuse.
 */
#include "qv_fs_snapshots_daemon/server/sandbox_launch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"
#include "qv_fs_snapshots_daemon/server/chroot_cleanup.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_platform/sandbox_init.hpp"
#include "qv_sandbox_macos/sbpl_builder.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_trace/capture.hpp"
#include "sandbox_launch_fixture.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

using namespace launch_testing;
using ::testing::HasSubstr;

TEST_F(SandboxLaunch, AChrootedChildRunsAsTheUserWithOnlyItsGroupAndTheRecordedProfile) {
  QV_SKIP_UNLESS_ROOT();
  auto request = request_for("report");
  // The argument with a space must arrive as one argv entry, which shows that the arguments are
  // not joined and split again on the way.
  request.argv = bytes_of_all({"qv_sandbox_helper", "report", "two words"});
  // The child's environment must be exactly these two entries; the full comparison of its output
  // below would fail on any variable inherited from the daemon.
  request.env = {{bytes_of("PATH"), bytes_of("/nowhere:/bin")},
                 {bytes_of("LANG"), bytes_of("C.UTF-8")}};
  request.chroot = bytes_of((staging_ / "sandbox-1").string());
  request.apply_chroot = true;
  request.apply_seatbelt = true;
  request.allow_read = bytes_of_all({"/usr", "/lib"});
  // A write path that is not UTF-8 does not refuse the launch, unlike a bad argv or env value: the
  // log counts allow_write=1 and the expected profile holds only /tmp.
  request.allow_write = {bytes_of("/tmp"), ByteString{0xff, 0xfe}};  // the second is dropped
  request.allow_network = true;
  request.mmap_exec_policy = 1;
  request.mmap_exec_allowlist = bytes_of_all({"/usr/lib"});
  request.stdio_mode = types::stdio_mode::kPassedDescriptors;
  request.fd_count = 3;
  auto streams = caller_streams();

  const auto response = launch(request, streams.fds);
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << refusal_text(response);
  EXPECT_EQ(std::get<types::response::SandboxLaunched>(response).value.stdio_mode, 1);
  // The test's own copies of the child's descriptors must go first, since reading to the end waits
  // until no writer is left.
  streams.fds.close_all();
  run_until_children_end();

  // Compared whole, so that an extra group kept from root or an extra variable fails the test as
  // surely as a missing line.
  EXPECT_EQ(read_to_end(streams.out),
            "uid=4242 euid=4242 gid=4242 egid=4242\n"
            "groups=4242\n"
            "cwd=/\n"
            "argv[0]=qv_sandbox_helper\nargv[1]=report\nargv[2]=two words\n"
            "env=PATH=/nowhere:/bin\nenv=LANG=C.UTF-8\n");
  const std::string err = read_to_end(streams.err);
  EXPECT_THAT(err, HasSubstr("PREEXEC: chroot succeeded\n"));
  // One unbroken string checks the order as well as the steps: setuid comes before chdir, and the
  // profile is applied after both.
  EXPECT_THAT(err, HasSubstr("PREEXEC: setuid succeeded\nPREEXEC: attempting chdir(\"/\")\n"
                             "PREEXEC: chdir succeeded\nPREEXEC: applying seatbelt...\n"))
      << "the working directory is entered as the user";

  // Only the staging directory is resolved, because the child's own tree is expected to be gone by
  // now and canonical fails on a path that does not exist.
  const std::string canonical = fs::canonical(staging_).string() + "/sandbox-1";
  const std::string log = trampoline();
  // The line gives the number of environment entries and the value of PATH, but not LANG's. The
  // timeout is the default of 300.
  EXPECT_THAT(log, HasSubstr("] launch request: argv=[\"qv_sandbox_helper\", \"report\", \"two "
                             "words\"] chroot=\"" +
                             canonical +
                             "\" workdir=\"/\" uid=4242 gid=4242 env_keys_count=2 "
                             "path=\"/nowhere:/bin\" stdio_mode=1 fd_count=3 session_socket=\"\" "
                             "timeout_secs=300\n"));
  EXPECT_THAT(log, HasSubstr("] Seatbelt config: allow_read=2 paths, allow_write=1 paths, "
                             "allow_exec=0 paths, deny_read=0 paths, allow_unix_sockets=0 paths, "
                             "allow_network=true, allow_file_map=false, mmap_exec_policy=1, "
                             "harden_process=false\n"));
  // These steps carry the pre_exec error label even when they succeed, so the label alone does not
  // mean that a launch failed. The length is that of the resolved path in bytes.
  EXPECT_THAT(log, HasSubstr("\npre_exec error: attempting chroot() with path: \"" + canonical +
                             "\" (len=" + std::to_string(canonical.size()) + ")\n"));
  EXPECT_THAT(log, HasSubstr("\npre_exec error: chroot succeeded\n"));
  const pid_t pid = spawned_pid();
  EXPECT_THAT(log, HasSubstr("] child " + std::to_string(pid) + " exited with status 0 after "));
  // Only the shape of the leading timestamp is checked, down to its three millisecond digits,
  // since the value differs from run to run.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )")));

  // The profile is built here a second time, by hand, and must match the applied one exactly. The
  // mmap allowlist becomes file_map_exec_subpaths, and process fork is allowed although this test
  // sets nothing for it on the request.
  qv_sandbox_macos::macos::SbplBuilder expected;
  expected.read_subpaths = {"/usr", "/lib"};
  expected.write_subpaths = {"/tmp"};
  // allow_network is called on the moved builder and hands one back, so the result has to be
  // assigned before further fields are set.
  expected = std::move(expected).allow_network();
  expected.file_map_exec_subpaths = {"/usr/lib"};
  expected.allow_process_fork = true;
  const auto records = qv_platform::sandbox::read_init_journal(journal_);
  ASSERT_TRUE(records.has_value()) << records.error();
  // Exactly one record: a profile applied twice, or also by the daemon process, would add another.
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().pid, pid) << "the child itself applied the profile";
  EXPECT_EQ(records->front().profile, *expected.build());

  EXPECT_FALSE(fs::exists(staging_ / "sandbox-1")) << "the chroot tree goes with the session";
}

TEST_F(SandboxLaunch, APlainChildGetsTheLastArgumentZeroAndStartsInTheRootForABadWorkdir) {
  QV_SKIP_UNLESS_ROOT();
  auto request = request_for("report");
  // QV_RUN_ELEVATED_ARG0 is an instruction, not a variable for the child. Of its two values the
  // later one becomes argv[0], and both entries are taken out, so the child sees only KEEP and the
  // log counts one key.
  request.env = {{bytes_of("QV_RUN_ELEVATED_ARG0"), bytes_of("first")},
                 {bytes_of("KEEP"), bytes_of("1")},
                 {bytes_of("QV_RUN_ELEVATED_ARG0"), bytes_of("second")}};
  // A working directory that is not UTF-8 is replaced by the root instead of refusing the launch;
  // the child reports cwd=/.
  request.workdir = ByteString{'/', 0xff};
  request.chroot = bytes_of((staging_ / "sandbox-1").string());  // only logged: no apply_chroot
  request.stdio_mode = types::stdio_mode::kPassedDescriptors;
  request.fd_count = 3;
  auto streams = caller_streams();

  const auto response = launch(request, streams.fds);
  ASSERT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << refusal_text(response);
  streams.fds.close_all();
  run_until_children_end();

  // Only argument zero is replaced: "report" stays at argv[1].
  EXPECT_EQ(read_to_end(streams.out),
            "uid=4242 euid=4242 gid=4242 egid=4242\ngroups=4242\ncwd=/\n"
            "argv[0]=second\nargv[1]=report\nenv=KEEP=1\n");
  EXPECT_EQ(read_to_end(streams.err), "") << "the plain variant writes nothing to stderr";
  // The count is taken after the argument-zero entries are removed, and a request without PATH is
  // logged with an empty one.
  EXPECT_THAT(trampoline(), HasSubstr(" env_keys_count=1 path=\"\" "));
  // Removal of the tree depends on apply_chroot, not on a path being present in the request.
  EXPECT_TRUE(fs::exists(staging_ / "sandbox-1"));
  EXPECT_FALSE(fs::exists(journal_)) << "no Seatbelt asked for";
}

TEST_F(SandboxLaunch, AFailedSpawnIsLoggedAndAnswered) {
  auto empty_workdir = request_for("report");
  // An empty working directory is not replaced by the root as an undecodable one is. It reaches
  // the spawn and fails there, and the same error text goes to both the caller and the log.
  empty_workdir.workdir = {};
  EXPECT_EQ(refusal_text(launch(empty_workdir)),
            "failed to spawn: No such file or directory (os error 2)");
  EXPECT_THAT(trampoline(), HasSubstr("\nlaunch failed at spawn: No such file or directory (os "
                                      "error 2)\n"));
  // A failed spawn must not leave a session counted as active.
  EXPECT_EQ(sessions_->count(), 0u);
}

TEST_F(SandboxLaunch, RequestsThatCannotBeLaunchedAreRefusedBeforeAnythingStarts) {
  // The directory exists, so the chroot case below is refused for its name and not because the
  // path is missing.
  fs::create_directories(staging_ / "work");
  struct Case {
    std::string name;
    std::function<void(types::MacosLaunchRequest&)> change;
    std::string refusal;
  };
  // Each case spoils one field of an otherwise launchable request. The byte 0xc3 opens a two-byte
  // sequence that nothing completes, hence "incomplete" from index 0.
  const std::vector<Case> cases{
      {"argv_not_utf8", [](auto& request) { request.argv = {ByteString{0xc3}}; },
       "invalid argv: incomplete utf-8 byte sequence from index 0"},
      {"argv_empty", [](auto& request) { request.argv = {}; }, "argv is empty"},
      {"env_not_utf8",
       [](auto& request) {
         // Here 'a' at index 0 is valid and 0xff at index 1 can never occur in UTF-8, hence
         // "invalid" from index 1.
         request.env = {{bytes_of("OK"), ByteString{'a', 0xff, 'b'}}};
       },
       "invalid env: invalid utf-8 sequence of 1 bytes from index 1"},
      {"chroot_basename",
       [this](auto& request) {
         request.apply_chroot = true;
         request.chroot = bytes_of((staging_ / "work").string());
       },
       "invalid chroot path: chroot path basename must start with 'sandbox-'"},
      {"profile_path_with_line_feed",
       [](auto& request) {
         request.apply_seatbelt = true;
         // Written raw into a profile, this path would close its string and add a rule of its own.
         // It is refused, and the message shows it escaped on one line.
         request.deny_read = bytes_of_all({"/x\"))\n(allow default)"});
       },
       "invalid sandbox path: \"/x\\\"))\\n(allow default)\""},
  };
  for (const auto& [name, change, refusal] : cases) {
    auto request = request_for("report");
    change(request);
    EXPECT_EQ(refusal_text(launch(request)), refusal) << name;
  }
  EXPECT_EQ(sessions_->count(), 0u);
}

TEST_F(SandboxLaunch, AStagingRootPlantedAsALinkIsRefused) {
  // The link leads to the real staging directory, so planted/sandbox-1 does exist; the refusal is
  // about the root being a link, not about a missing tree.
  const fs::path planted = scratch_.path() / "planted";
  fs::create_symlink(staging_, planted);
  // Points the daemon at the link for this test only; the earlier value returns when the object
  // goes out of scope.
  const qv_testkit::ScopedEnv linked(std::string(kChrootStagingVariable), planted.string());
  auto request = request_for("report");
  request.apply_chroot = true;
  request.chroot = bytes_of((planted / "sandbox-1").string());
  EXPECT_EQ(refusal_text(launch(request)),
            "invalid chroot path: chroot path must be under QV_SANDBOX_CHROOT_STAGING or "
            "/tmp/qv-sandbox-chroot");
  // A refused launch must not remove the tree that its path led to.
  EXPECT_TRUE(fs::exists(staging_ / "sandbox-1"));
}

TEST_F(SandboxLaunch, ALinkInTheLogDirectoryIsNotFollowed) {
  QV_SKIP_UNLESS_ROOT();
  // The user's home holds a link from the log directory to a file of root's.
  const fs::path target = scratch_.path() / "root-owned";
  fs::create_directories(target);
  fs::create_directories(home_ / "Library");
  fs::create_symlink(target, home_ / "Library" / "Logs");
  ASSERT_EQ(::chown(home_.c_str(), kUser, kUser), 0);
  ASSERT_EQ(::lchown((home_ / "Library").c_str(), kUser, kUser), 0);
  // lchown changes the link itself. chown would follow it and give the target to the user, and the
  // target has to stay root's for this test to mean anything.
  ASSERT_EQ(::lchown((home_ / "Library" / "Logs").c_str(), kUser, kUser), 0);
  // Installed before the launch, because the failed append can be seen only as a trace event: the
  // log file itself is what could not be written.
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);

  auto request = request_for("report");
  request.stdio_mode = types::stdio_mode::kPassedDescriptors;
  request.fd_count = 3;
  auto streams = caller_streams();
  const auto response = launch(request, streams.fds);
  EXPECT_TRUE(std::holds_alternative<types::response::SandboxLaunched>(response))
      << "a log failure never fails a launch: " << refusal_text(response);
  streams.fds.close_all();
  run_until_children_end();
  EXPECT_TRUE(fs::is_empty(target)) << "nothing was created through the link";
  const auto events = capture.events();
  EXPECT_TRUE(std::ranges::any_of(events, [](const auto& event) {
    return event.message == "failed to append trampoline log";
  }));
}

TEST(SandboxTimeout, ParsesDigitsWithAnOptionalPlus) {
  // Anything but digits after one optional plus falls back to 300, including a leading space and a
  // value beyond 64 bits, which is not clamped. Zero is a value of its own and not a request for
  // the default.
  const std::vector<std::pair<const char*, std::uint64_t>> cases{
      {nullptr, 300}, {"", 300},   {"abc", 300}, {"-5", 300}, {"+", 300},
      {"42", 42},     {"+42", 42}, {"0", 0},     {" 7", 300}, {"99999999999999999999", 300},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(sandbox_timeout_secs(value), expected) << (value ? value : "unset");
}

// A peer may ask for its own uid, and for its own gid or one the group lookup lists for it; root
// may ask for any pair tried here. Without peer credentials, the daemon's own effective uid takes
// the peer's place.
TEST(AuthorizeSandboxLaunch, APeerLaunchesOnlyAsItself) {
  const PeerCredentials peer{.effective_uid = kUser, .effective_gid = kUser};
  const PeerCredentials root{.effective_uid = 0, .effective_gid = 0};
  // The lookup is passed in, so the result does not depend on the accounts of the machine that
  // runs the test.
  const GroupLookup no_groups = [](uid_t) { return std::vector<gid_t>{}; };
  EXPECT_TRUE(authorize_sandbox_launch(kUser, kUser, peer, no_groups));
  EXPECT_TRUE(authorize_sandbox_launch(kUser + 1, 0, root, no_groups));
  EXPECT_EQ(authorize_sandbox_launch(kUser + 1, kUser, peer, no_groups).error().text(),
            "LaunchQuorvelFsSandbox refused: peer uid 4242 cannot request execution as uid 4243");
  EXPECT_EQ(authorize_sandbox_launch(kUser, 0, peer, no_groups).error().text(),
            "LaunchQuorvelFsSandbox refused: peer uid 4242 cannot request execution as gid 0");
  // The same request for gid 0 that was refused above passes once the lookup lists group 0 for the
  // peer.
  const GroupLookup in_wheel = [](uid_t) { return std::vector<gid_t>{kUser, 0}; };
  EXPECT_TRUE(authorize_sandbox_launch(kUser, 0, peer, in_wheel));

  // The ids of the running process are used, so both branches are reached whether or not the test
  // runs as root.
  const auto euid = ::geteuid();
  EXPECT_TRUE(authorize_sandbox_launch(euid, ::getegid(), std::nullopt));
  EXPECT_EQ(authorize_sandbox_launch(euid + 1, 0, std::nullopt).error().text(),
            "LaunchQuorvelFsSandbox refused: peer credentials unavailable and requested uid " +
                std::to_string(euid + 1) + " does not match daemon euid " + std::to_string(euid));
}

TEST(AuthorizeSandboxLaunch, TheDispatcherWarnsAndLaunchesNothing) {
  asio::io_context io;
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  const auto state = DaemonState::new_with_options({});
  const auto sessions = ActiveSessions::create();
  types::MacosLaunchRequest request;
  request.argv = bytes_of_all({"/bin/true"});
  // Only the uid differs from the peer's; the gid matches, so the refusal can come from the uid
  // alone.
  request.uid = kUser + 1;
  request.gid = kUser;
  // Named before the call: a braced temporary as a coroutine argument is
  // miscompiled by g++ 12.
  types::Request launch{types::request::LaunchQuorvelFsSandbox{request}};
  const PeerCredentials peer{.effective_uid = kUser, .effective_gid = kUser};
  const auto response = qv_testkit::run_awaitable(
      io,
      state->process_request_owned(std::move(launch), "corr-0", ReceivedFdGuard{}, peer, sessions));
  EXPECT_EQ(refusal_text(response),
            "LaunchQuorvelFsSandbox refused: peer uid 4242 cannot request execution as uid 4243");
  EXPECT_EQ(sessions->count(), 0u);
  const auto events = capture.events();
  // The search compares the message member of each event and yields the end when none matches, so
  // that has to be ruled out before the fields are read.
  const auto warning =
      std::ranges::find(events, "Rejected sandbox launch request: uid escalation attempt",
                        &qv_trace::CapturedEvent::message);
  ASSERT_NE(warning, events.end());
  EXPECT_EQ(warning->field("operation"), "launch_quorvelfs_sandbox_denied");
  EXPECT_EQ(warning->field("requested_uid"), "4243");
  EXPECT_EQ(warning->field("peer_uid"), "4242");
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
