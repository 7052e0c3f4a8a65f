/*
 * Puts the chroot cleanup checks and the registry of active sessions through real directories,
 * real processes and faked host calls. The path tests ask for a chroot by name under a staging
 * root taken from the environment, and get back a canonical path, a held directory or a refusal
 * whose text is compared. A held directory then goes either straight into a tree removal or into a
 * registered session, whose unregistering starts the removal. The last tests cover places per user
 * and a shutdown that first waits for sessions and then kills what is left.
 */
#include "qv_fs_snapshots_daemon/server/active_sessions.hpp"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "qv_fs_snapshots_daemon/server/chroot_cleanup.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_testkit/scoped_tmpfs.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "qv_trace/capture.hpp"

namespace qv_fs_snapshots_daemon::server {
namespace {

namespace fs = std::filesystem;

// The tests pass this number to chown directly, so no account has to exist for it. One refusal
// below spells out uid 4242, and kLauncher + 1 stands for a user who is neither root nor the
// launcher.
constexpr uid_t kLauncher = 4242;
// A launch for kLauncher asked for by root, as through standard input.
constexpr ChrootUsers kForLauncher{.launching_uid = kLauncher, .requester_uid = 0};
// Above the largest pid_max Linux allows: never a live process.
constexpr std::uint32_t kNoSuchPid = 4'194'304 + 17;

std::vector<std::string> messages(const qv_trace::CaptureSubscriber& capture) {
  std::vector<std::string> texts;
  for (const auto& event : capture.events())
    texts.push_back(event.message);
  return texts;
}

bool logged(const qv_trace::CaptureSubscriber& capture, std::string_view message) {
  const auto texts = messages(capture);
  return std::ranges::find(texts, message) != texts.end();
}

// A staging root named by QV_SANDBOX_CHROOT_STAGING, inside a scratch
// directory that also holds places outside it.
class ChrootStaging : public ::testing::Test {
 protected:
  // Runs after the members below are set up. Both sandbox-1 and work lie in the staging root, but
  // only the first has the name a chroot needs; sandbox-2 has the name but lies outside.
  ChrootStaging() {
    fs::create_directories(root_ / "sandbox-1" / "bin");
    fs::create_directories(root_ / "work");
    fs::create_directories(scratch_.path() / "outside" / "sandbox-2");
  }

  fs::path canonical(const fs::path& path) { return fs::canonical(path); }

  // The order of these three members matters: root_ is built from scratch_, and staging_ from
  // root_. They are destroyed in reverse, so the variable's guard goes before the directory it
  // names.
  qv_testkit::TempDir scratch_{"qv-chroot"};
  fs::path root_ = scratch_.path() / "staging";
  qv_testkit::ScopedEnv staging_{std::string(kChrootStagingVariable), root_.string()};
};

TEST_F(ChrootStaging, PathsAreCheckedInOrder) {
  fs::create_symlink(root_ / "sandbox-1", root_ / "sandbox-link");
  const std::string under_root =
      "chroot path must be under QV_SANDBOX_CHROOT_STAGING or "
      "/tmp/qv-sandbox-chroot";
  struct Case {
    std::string path;
    std::string refusal;  // empty: accepted
  };
  // The first three rows are spellings of one directory: work/../sandbox-1/bin/.. and the link
  // both resolve to sandbox-1. Of the refused ones, work exists inside the root and fails only by
  // its name, while outside/sandbox-2 has a good name and fails only by its place.
  const std::vector<Case> cases{
      {(root_ / "sandbox-1").string(), ""},
      {(root_ / "work" / ".." / "sandbox-1" / "bin" / "..").string(), ""},
      {(root_ / "sandbox-link").string(), ""},
      {"sandbox-1", "chroot path must be absolute"},
      {"", "chroot path must be absolute"},
      {(root_ / "sandbox-9").string(),
       "chroot path must exist and canonicalize: No such file or directory (os error 2)"},
      {(root_ / "work").string(), "chroot path basename must start with 'sandbox-'"},
      {"/", "chroot path must end in a valid directory name"},
      {(scratch_.path() / "outside" / "sandbox-2").string(), under_root},
  };
  for (const auto& [path, refusal] : cases) {
    const auto checked = authorize_chroot_cleanup_path(path, kForLauncher);
    if (refusal.empty()) {
      // The streamed part runs only when the assertion fails, which is the one case where error()
      // may be called.
      ASSERT_TRUE(checked.has_value()) << path << ": " << checked.error();
      EXPECT_EQ(*checked, canonical(root_ / "sandbox-1")) << path;
    } else {
      ASSERT_FALSE(checked.has_value()) << path;
      EXPECT_EQ(checked.error().with_causes(), refusal) << path;
    }
  }
}

TEST_F(ChrootStaging, ARelativeStagingVariableIsIgnored) {
  const qv_testkit::ScopedEnv relative(std::string(kChrootStagingVariable), "relative/dir");
  EXPECT_EQ(
      authorize_chroot_cleanup_path((root_ / "sandbox-1").string(), kForLauncher).error().text(),
      "chroot path must be under QV_SANDBOX_CHROOT_STAGING or /tmp/qv-sandbox-chroot");
}

TEST_F(ChrootStaging, ALinkedStagingRootAcceptsNothing) {
  // Someone plants the root as a link to a tree of their choosing.
  const fs::path planted = scratch_.path() / "planted";
  // Through the link, planted/sandbox-2 exists and has a valid name, so what is left to refuse it
  // is that the root named by the variable is itself a link.
  fs::create_symlink(scratch_.path() / "outside", planted);
  const qv_testkit::ScopedEnv linked(std::string(kChrootStagingVariable), planted.string());
  const auto checked =
      authorize_chroot_cleanup_path((planted / "sandbox-2").string(), kForLauncher);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(),
            "chroot path must be under QV_SANDBOX_CHROOT_STAGING or /tmp/qv-sandbox-chroot");
}

TEST_F(ChrootStaging, ARootOfAnotherUserAcceptsNothing) {
  QV_SKIP_UNLESS_ROOT();
  // Uid 4243 is neither root nor the launching user. The same path is refused while that user owns
  // the root and accepted once the launcher does, so only the owner decides.
  ASSERT_EQ(::chown(root_.c_str(), kLauncher + 1, kLauncher + 1), 0);
  EXPECT_FALSE(authorize_chroot_cleanup_path((root_ / "sandbox-1").string(), kForLauncher));
  ASSERT_EQ(::chown(root_.c_str(), kLauncher, kLauncher), 0);
  EXPECT_TRUE(authorize_chroot_cleanup_path((root_ / "sandbox-1").string(), kForLauncher));
}

TEST_F(ChrootStaging, APeerMayNameOnlyAChrootOfItsOwn) {
  QV_SKIP_UNLESS_ROOT();
  const fs::path chroot = root_ / "sandbox-1";
  // A requester other than uid 0 brings in the ownership rule: here requester and launcher are the
  // same user, 4242, and still a chroot owned by root is refused.
  const ChrootUsers peer{
      .launching_uid = kLauncher, .requester_uid = kLauncher, .requester_gid = kLauncher};
  // The peer names only what its own lookup reaches.
  fs::permissions(scratch_.path(), fs::perms(0755));
  const auto refused = authorize_chroot_cleanup_path(chroot.string(), peer);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "chroot path must be owned by the requesting uid 4242 (it is owned by uid 0)");
  ASSERT_EQ(::chown(chroot.c_str(), kLauncher, kLauncher), 0);
  EXPECT_TRUE(authorize_chroot_cleanup_path(chroot.string(), peer).has_value());
}

// The staging root is exchanged with another user's directory holding a
// chroot of the same name just before one step of the check, a different
// step each time: whichever step the exchange meets, the directory accepted
// is the one in the trusted root, or none is. A check that judged the
// canonical path as text and then held it again would accept the other
// user's directory when the exchange falls in between.
TEST_F(ChrootStaging, AChrootIsJudgedWithinTheRootItWasHeldIn) {
  QV_SKIP_UNLESS_ROOT();
  const fs::path others = scratch_.path() / "others-root";
  fs::create_directories(others / "sandbox-1");
  ASSERT_EQ(::chown(others.c_str(), kLauncher + 1, kLauncher + 1), 0);
  const fs::path chroot = root_ / "sandbox-1";
  // The inode and device numbers identify the directory itself. After an exchange the path leads
  // to the other user's directory, so comparing paths would prove nothing.
  struct ::stat trusted {};
  ASSERT_EQ(::stat(chroot.c_str(), &trusted), 0);
  const auto host = qv_platform::posix_host_calls();
  const auto exchanged = [&] {
    struct ::stat now {};
    return ::stat(root_.c_str(), &now) == 0 && now.st_uid == kLauncher + 1;
  };
  struct Step {
    qv_platform::HostCall call;
    std::string path_part;
  };
  const Step steps[] = {
      {qv_platform::HostCall::Realpath, chroot.string()},
      {qv_platform::HostCall::Openat, chroot.string()},
      {qv_platform::HostCall::Openat2, "sandbox-1"},
      {qv_platform::HostCall::Readlinkat, "/proc/self/fd/"},
      {qv_platform::HostCall::Fstatat, root_.string()},
  };
  for (const auto& [call, path_part] : steps) {
    SCOPED_TRACE(std::string(qv_platform::call_name(call)) + " " + path_part);
    // A fresh twin for each step, so that an action a step did not trigger cannot fire in a later
    // one.
    const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
    twin->act_before_next(call, path_part,
                          [&] { ASSERT_TRUE(host->atomic_exchange(root_, others)); });
    const auto checked = hold_chroot_directory(chroot.string(), kForLauncher, *twin);
    if (checked) {
      EXPECT_EQ(checked->directory.status.st_ino, trusted.st_ino) << "another user's was held";
      EXPECT_EQ(checked->directory.status.st_dev, trusted.st_dev);
    }
    // A second exchange undoes the first, so the next step starts with the trusted root in place.
    // If the step's call was never made, nothing was exchanged and a swap here would itself put
    // the wrong root there.
    if (exchanged()) {
      ASSERT_TRUE(host->atomic_exchange(root_, others));
    }
  }
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path) << text;
}

// The chroot at `path`, checked and held as a launch by root holds it.
CheckedChroot held_chroot(const fs::path& path) {
  auto checked = hold_chroot_directory(path.string(), kForLauncher);
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one. Callers must pass a path the check accepts, as the result is dereferenced either
  // way.
  EXPECT_TRUE(checked.has_value()) << path << ": " << checked.error();
  return *std::move(checked);
}

TEST_F(ChrootStaging, APeersTreeIsRemovedWithThePeersRightsOnly) {
  QV_SKIP_UNLESS_ROOT();
  const fs::path tree = root_ / "sandbox-1";
  const fs::path outside = scratch_.path() / "outside";
  write_text(outside / "target", "not the sandbox's");
  write_text(tree / "bin" / "tool", "the peer's");
  fs::create_symlink(outside, tree / "bin" / "out");
  fs::create_directories(tree / "mnt");
  // lchown changes the link bin/out itself, and the iterator does not descend through it, so the
  // files outside keep their owner. The iterator does not yield tree either, hence the separate
  // chown after the loop.
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    ASSERT_EQ(::lchown(entry.path().c_str(), kLauncher, kLauncher), 0) << entry.path();
  ASSERT_EQ(::chown(tree.c_str(), kLauncher, kLauncher), 0);
  // Another user's directory inside the peer's tree, and a file system
  // mounted in it: the peer could remove neither.
  fs::create_directories(tree / "theirs");
  write_text(tree / "theirs" / "file", "another user's");
  ASSERT_EQ(::chown((tree / "theirs").c_str(), kLauncher + 1, kLauncher + 1), 0);
  const qv_testkit::ScopedTmpfs mounted(tree / "mnt", "size=1m");
  if (!mounted.mounted())
    GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN: " << std::strerror(errno);
  write_text(tree / "mnt" / "file", "on another device");

  // The chroot is held as for a launch by root, but the removal is told to act for uid 4242, whose
  // rights are the ones that count.
  const auto removed = remove_chroot_tree(held_chroot(tree), kLauncher);

  ASSERT_FALSE(removed.has_value());
  const std::string canonical = fs::canonical(tree).string();
  // Either text may come back, since the order in which a directory yields its entries is not
  // fixed: theirs is refused with EPERM, mnt with EXDEV.
  EXPECT_TRUE(removed.error().text() ==
                  "openat \"" + canonical + "/theirs\": Operation not permitted (os error 1)" ||
              removed.error().text() ==
                  "openat \"" + canonical + "/mnt\": Invalid cross-device link (os error 18)")
      << removed.error();
  EXPECT_TRUE(fs::exists(tree / "theirs" / "file"));
  EXPECT_TRUE(fs::exists(tree / "mnt" / "file"));
  // symlink_status looks at the entry itself. As bin may be read after a refused entry, its
  // absence also shows that the removal goes on past a failure.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "bin"))) << "the peer's own part goes";
  EXPECT_TRUE(fs::exists(outside / "target")) << "a link is removed, not followed";

  // Nor may a tree the peer does not own be removed for it at all.
  ASSERT_EQ(::chown(tree.c_str(), 0, 0), 0);
  EXPECT_EQ(remove_chroot_tree(held_chroot(tree), kLauncher).error().text(),
            "openat \"" + canonical + "\": Operation not permitted (os error 1)");
  EXPECT_TRUE(fs::exists(tree / "theirs" / "file"));
}

// Runs removals at once on the calling thread, so a test sees their end.
ActiveSessionsOptions inline_removals() {
  return {.run_detached = [](std::function<void()> job) { job(); }};
}

TEST_F(ChrootStaging, UnregisteringRemovesTheTrackedTreeOnceWithoutFollowingLinks) {
  const fs::path kept = scratch_.path() / "outside" / "kept";
  std::ofstream(kept) << "not the sandbox's";
  fs::create_symlink(kept, root_ / "sandbox-1" / "bin" / "escape");
  fs::create_symlink(scratch_.path() / "outside", root_ / "sandbox-1" / "dir-escape");

  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  const auto sessions = ActiveSessions::create(inline_removals());
  sessions->register_session(41, ChrootToTrack{held_chroot(root_ / "sandbox-1"), 0});
  EXPECT_EQ(sessions->count(), 1u);
  EXPECT_EQ(sessions->tracked_chroot(41), canonical(root_ / "sandbox-1"));

  // With inline_removals() the tree is gone when this call returns; with a job run elsewhere the
  // next checks could come too early.
  sessions->unregister(41);
  EXPECT_EQ(sessions->count(), 0u);
  EXPECT_FALSE(fs::exists(root_ / "sandbox-1"));
  EXPECT_TRUE(fs::exists(kept)) << "links inside the tree are removed, not followed";
  EXPECT_TRUE(fs::exists(scratch_.path() / "outside" / "sandbox-2"));
  EXPECT_TRUE(logged(capture, "Cleaned up chroot directory"));

  // A second unregister (the waiter and a failed relay both call it) finds
  // nothing to remove.
  fs::create_directories(root_ / "sandbox-1");
  capture.clear();
  sessions->unregister(41);
  EXPECT_TRUE(fs::exists(root_ / "sandbox-1"));
  EXPECT_EQ(messages(capture), std::vector<std::string>{"Active session unregistered"});
}

TEST_F(ChrootStaging, AFailedRemovalIsOnlyLogged) {
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  twin->fail_next(qv_platform::HostCall::Unlinkat, EBUSY, "sandbox-1");
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  auto options = inline_removals();
  options.host = twin;
  const auto sessions = ActiveSessions::create(options);
  sessions->register_session(43, ChrootToTrack{held_chroot(root_ / "sandbox-1"), 0});
  sessions->unregister(43);
  EXPECT_TRUE(logged(capture, "Failed to clean up chroot directory (will retry later)"));
  EXPECT_FALSE(sessions->tracked_chroot(43).has_value());
}

// A child that waits for SIGKILL.
pid_t start_idle_child() {
  // The loop keeps the child from ever returning into the test program, since pause() comes back
  // after a handled signal. A failed fork yields -1, which the caller has to check, and the caller
  // also has to reap the child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;)
      ::pause();
  }
  return pid;
}

TEST(SessionSlots, EachUserHoldsItsLimitAndGetsPlacesBackWhenSessionsEnd) {
  const auto sessions = ActiveSessions::create();
  auto first = sessions->reserve(501, 2);
  auto second = sessions->reserve(501, 2);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(sessions->reserve(501, 2)) << "slots count before anything is registered";
  EXPECT_TRUE(sessions->reserve(502, 2)) << "another user has places of its own";

  sessions->register_session(kNoSuchPid, std::nullopt, std::move(first));
  second.reset();  // a launch that failed gives its place back
  auto third = sessions->reserve(501, 2);
  ASSERT_TRUE(third);
  EXPECT_FALSE(sessions->reserve(501, 2)) << "the registered session keeps its place";
  sessions->register_session(kNoSuchPid + 1, std::nullopt, std::move(third));

  // Two sessions hold 2 places; the first unregister leaves 1, and the second must leave it at 1,
  // not 0.
  sessions->unregister(kNoSuchPid);
  sessions->unregister(kNoSuchPid);  // a second unregister gives nothing more back
  // The place is held by a temporary and goes back at the end of the statement. The next line
  // takes it again and keeps it, and the request after that fails, which it would not if the
  // second unregister had freed a place.
  EXPECT_TRUE(sessions->reserve(501, 2));
  auto last = sessions->reserve(501, 2);
  ASSERT_TRUE(last);
  EXPECT_FALSE(sessions->reserve(501, 2));
  EXPECT_EQ(kMaxSessionsPerUid, 64U);
}

TEST(ActiveSessionsShutdown, WithoutSessionsReturnsAtOnceSilently) {
  asio::io_context io;
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  const auto sessions = ActiveSessions::create();
  // With a wait limit of an hour, a shutdown that waited at all would stall the test instead of
  // passing.
  EXPECT_TRUE(qv_testkit::run_awaitable(io, sessions->shutdown(std::chrono::hours(1))));
  EXPECT_TRUE(capture.events().empty());
}

TEST(ActiveSessionsShutdown, SessionsThatEndInTheGracePeriodAreNotKilled) {
  asio::io_context io;
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  const auto sessions =
      ActiveSessions::create({.shutdown_poll_interval = std::chrono::milliseconds(1)});
  sessions->register_session(kNoSuchPid);
  // The closure must outlive the coroutine, which reads io and sessions through it; as a named
  // local it lasts until run_awaitable returns.
  const auto stop_while_the_session_ends =
      [&]() -> asio::awaitable<std::expected<void, qv_base::ErrorChain>> {
    // Runs once shutdown waits: the session's waiter sees its child end.
    asio::post(io, [&] { sessions->unregister(kNoSuchPid); });
    co_return co_await sessions->shutdown(std::chrono::hours(1));
  };
  EXPECT_TRUE(qv_testkit::run_awaitable(io, stop_while_the_session_ends()));
  EXPECT_TRUE(logged(capture, "Waiting for active sandbox sessions to complete"));
  EXPECT_TRUE(logged(capture, "All active sandbox sessions completed gracefully"));
  EXPECT_FALSE(logged(capture, "Session grace period expired; killing remaining processes"));
  const auto events = capture.events();
  const auto waiting = std::ranges::find(events, "Waiting for active sandbox sessions to complete",
                                         &qv_trace::CapturedEvent::message);
  ASSERT_NE(waiting, events.end());
  EXPECT_EQ(waiting->field("wait_limit"), "3600s");
  EXPECT_EQ(waiting->field("active_sessions"), "1");
}

TEST(ActiveSessionsShutdown, KillsWhatRemainsAfterTheGracePeriod) {
  asio::io_context io;
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  const auto sessions = ActiveSessions::create();
  const pid_t child = start_idle_child();
  ASSERT_GT(child, 0);
  sessions->register_session(static_cast<std::uint32_t>(child));
  // Already gone but still registered: the kill fails with ESRCH, silently.
  sessions->register_session(kNoSuchPid);

  const auto stopped =
      qv_testkit::run_awaitable(io, sessions->shutdown(std::chrono::milliseconds(0)));
  EXPECT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(sessions->count(), 0u);
  int status = 0;
  // Shutdown sends the signal and leaves reaping to others: had it waited for the child itself,
  // this waitpid would fail with ECHILD.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const auto texts = messages(capture);
  EXPECT_EQ(std::ranges::count(texts, "Killed remaining sandbox session"), 1);
  EXPECT_TRUE(logged(capture, "Session grace period expired; killing remaining processes"));
}

TEST(ActiveSessionsShutdown, JoinsKillFailuresAndStillUnregisters) {
  asio::io_context io;
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  // The twin answers the next kill with EPERM, which unlike ESRCH is reported. The session is
  // still dropped from the registry, so a failed kill does not leave it counted.
  twin->fail_next(qv_platform::HostCall::Kill, EPERM);
  const auto sessions = ActiveSessions::create({.host = twin});
  sessions->register_session(kNoSuchPid);
  const auto stopped =
      qv_testkit::run_awaitable(io, sessions->shutdown(std::chrono::milliseconds(0)));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().text(), "failed to kill sandbox session " + std::to_string(kNoSuchPid) +
                                        ": Operation not permitted (os error 1)");
  EXPECT_EQ(sessions->count(), 0u);
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::server
