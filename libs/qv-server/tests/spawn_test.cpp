/*
 * Checks how a daemon process is started detached from its starter: the environment it gets, where
 * its standard streams go, and when starting it is refused. The spawner tests go through
 * spawn_ready, which starts a fake daemon, waits until it is ready and returns the start it
 * journalled; the tests then compare that record, and in part /proc, with what they asked for. The
 * later tests work one layer down, with plain shell commands or bare lists. Variables set through
 * ScopedEnv count only while the object lives, so it must outlast the spawn it is meant to affect.
 */
#include "qv_server/spawn.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "daemon_start_fixture.hpp"
#include "qv_server/client/production_spawner.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_trace/capture.hpp"
#include "qv_trace/subscriber.hpp"

namespace qv_server::client::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using environment::EnvList;
using qv_testkit::ScopedEnv;

// The listing holds a descriptor of its own while it runs and counts that too. The excess is the
// same in each call, so two counts can be compared, but one alone is not exact.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// Uses the overload that does not throw: for a process that is gone or a closed descriptor the
// result is empty, and the caller's comparison fails with a readable message.
std::string link_of(pid_t pid, int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error)
      .string();
}

bool is_child(pid_t pid) {
  const auto children = qv_testkit::children_of_this_process();
  return std::ranges::find(children, pid) != children.end();
}

// spawn_ready expects exactly one journalled start, so a test can call it once. The spawner is
// gone when it returns, while the daemon runs on.
class ProductionSpawnerTest : public DaemonStartFixture {
 protected:
  // Spawns and waits for the readiness byte; the daemon's journalled start.
  DaemonStart spawn_ready(const EnsureDaemonOptions& launch) {
    ProductionSpawner spawner;
    auto waiter = spawner.spawn(launch);
    EXPECT_TRUE(waiter) << waiter.error().with_causes();
    // The expectation above does not stop the function, so this keeps a failed spawn or a null
    // waiter from being dereferenced.
    if (!waiter || !*waiter)
      return {};
    const auto ready = (*waiter)->wait(20s);
    EXPECT_TRUE(ready) << ready.error().to_string();
    const auto all = starts();
    EXPECT_EQ(all.size(), 1U);
    return all.empty() ? DaemonStart{} : all.back();
  }
};

TEST_F(ProductionSpawnerTest, StartsADetachedSessionLeaderWithoutShimVariables) {
  // Set in the test's own environment, while the other shim variables go into launch.env, so that
  // both sources are shown to be filtered.
  const ScopedEnv session("QV_SESSION_ID", "s-1");
  auto launch = options();
  launch.env.push_back({"DYLD_INSERT_LIBRARIES", "/x/shim.dylib"});
  launch.env.push_back({"QV_DAEMON_SPAWN_SOCKET", "/x/spawn.sock"});
  launch.env.push_back({"QV_CMDTRACE_ID", "7"});
  // A token supplied by the caller must not reach the daemon. The checks below want exactly one
  // token, last in the list and different from 99.
  launch.env.push_back({"QV_DAEMON_READY_TOKEN", "99"});
  const DaemonStart start = spawn_ready(launch);

  EXPECT_EQ(start.sid, start.pid) << "the daemon leads its own session";
  for (const char* shim :
       {"QV_SESSION_ID", "DYLD_INSERT_LIBRARIES", "QV_DAEMON_SPAWN_SOCKET", "QV_CMDTRACE_ID"})
    EXPECT_EQ(start.env_value(shim), std::nullopt) << shim;
  ASSERT_FALSE(start.env.empty());
  EXPECT_EQ(start.env.back().first, "QV_DAEMON_READY_TOKEN");
  EXPECT_NE(start.env.back().second, "99");
  EXPECT_EQ(std::ranges::count_if(
                start.env, [](const auto& pair) { return pair.first == "QV_DAEMON_READY_TOKEN"; }),
            1);
  EXPECT_EQ(start.env_value("QV_DAEMON_PID_FILE"), pid_file().string());

  EXPECT_EQ(link_of(start.pid, 0), "/dev/null");
  EXPECT_EQ(link_of(start.pid, 1), "/dev/null");
  EXPECT_EQ(link_of(start.pid, 2), log_file().string());

  // This guard matters: after a failed start the pid is not a real daemon's, and kill with pid 0
  // would signal the test's whole process group.
  ASSERT_TRUE(is_child(start.pid));
  ::kill(start.pid, SIGKILL);
  // An ended child stays in the process table until its parent waits for it. The test itself never
  // does, so the spawning code has to.
  EXPECT_TRUE(qv_testkit::eventually([&] { return !is_child(start.pid); }))
      << "the ended daemon was left a zombie";
}

TEST_F(ProductionSpawnerTest, RefusesAnInProcessDaemonRequestUnlessItIsNotUtf8) {
  {
    // Set but empty: being present is what counts for the refusal, not the value. The block ends
    // before the second part so that this setting is undone first.
    const ScopedEnv in_process("QV_DAEMON_INPROC", "");
    ProductionSpawner spawner;
    const auto refused = spawner.spawn(options());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "QV_DAEMON_INPROC is set but no in-process daemon entry was provided; use "
              "ensure_daemon_running_for_tests in test code");
    EXPECT_TRUE(starts().empty());
  }
  // A value that is not UTF-8 is treated as if the variable were unset, and the daemon starts as
  // usual.
  const ScopedEnv not_utf8("QV_DAEMON_INPROC", "\xff");
  spawn_ready(options());
}

TEST_F(ProductionSpawnerTest, FailsWithoutLeavingDescriptorsBehind) {
  ProductionSpawner spawner;
  auto launch = options();
  launch.spawn_args = {};
  EXPECT_EQ(spawner.spawn(launch).error().text(),
            "ensure_daemon_running: spawn_args must not be empty");

  // Counted just before the attempt that gets as far as starting a program, so descriptors opened
  // for the log, the streams or the readiness signal must be closed again when that fails.
  const std::size_t before = open_descriptors();
  launch.spawn_args = {(dir() / "no-such-qv").string(), "--log-file", log_file().string()};
  const auto failed = spawner.spawn(launch);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().with_causes(),
            "spawning detached daemon child: No such file or directory (os error 2)");
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ProductionSpawnerTest, InsideAnAgentSessionAsksTheRecorderInstead) {
  // The routed pid file is the one this test's daemon would use, so the request goes to the
  // recorder's socket. The test sets up no recorder there, and the spawner must then fail instead
  // of starting the daemon itself.
  const ScopedEnv routed("QV_DAEMON_SPAWN_PID_FILE", pid_file().string());
  const ScopedEnv socket("QV_DAEMON_SPAWN_SOCKET", (dir() / "recorder.sock").string());
  ProductionSpawner spawner;
  const auto refused = spawner.spawn(options());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with(
      "cannot start the Quorvel daemon from inside an agent session"))
      << refused.error().text();
  EXPECT_TRUE(starts().empty());
}

TEST_F(ProductionSpawnerTest, StartsTheHostsCurrentBuildWithItsOwnEnvironment) {
  const fs::path root = dir() / "store" / "versions" / "rel.3";
  const fs::path launcher = root / "bin" / "qv";
  fs::create_directories(launcher.parent_path());
  // The script replaces itself through exec, so the daemon keeps the pid that was spawned, and
  // "$@" passes its arguments on unchanged.
  std::ofstream(launcher) << "#!/bin/sh\nexec " << QV_FAKE_UNIFIED_DAEMON << " \"$@\"\n";
  fs::permissions(launcher, fs::perms::owner_all);
  // The store's metadata names this test's pid file. The runtime version expected below, rel.3, is
  // the last directory of root.
  std::ofstream(dir() / "store" / "current.json")
      << R"({"schema_version": 1, "root": ")" << root.string()
      << R"(", "source": "external_dependency", "activated_at_unix_seconds": 1, "metadata": {"daemon_pid_file": ")"
      << pid_file().string() << R"("}})";
  const ScopedEnv store("QV_ACTIVATION_STORE", (dir() / "store").string());
  // A library directory left over from another build must not reach the launched one, so it is
  // expected to be gone from the daemon's environment.
  const ScopedEnv stale_lib("QV_LIB_DIR", "/old/lib");
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);

  const DaemonStart start = spawn_ready(options());
  EXPECT_EQ(start.env_value("QV_BIN"), launcher.string());
  EXPECT_EQ(start.env_value("QV_RUNTIME_ROOT"), root.string());
  EXPECT_EQ(start.env_value("QV_RUNTIME_VERSION"), "rel.3");
  EXPECT_EQ(start.env_value("QV_LIB_DIR"), std::nullopt);
  const auto events = capture.events();
  const auto started = std::ranges::find_if(events, [](const auto& event) {
    return event.message == "starting the daemon from the host's current build";
  });
  ASSERT_NE(started, events.end());
  EXPECT_EQ(started->field("launcher"), launcher.string());
  EXPECT_EQ(started->field("requested"), QV_FAKE_UNIFIED_DAEMON);
}

// After sh -c and its script, further arguments are merely positional parameters that the script
// ignores. The spawner still finds --log-file among them and sends standard error there.
TEST(SpawnDetached, AppendsStandardErrorToTheLogInADirectoryItCreates) {
  const qv_testkit::TempDir dir("qv-spawn-detached");
  const fs::path log = dir.path() / "new" / "deeper" / "server.log";
  // Waits for the child before returning, so the first line is written before the second command
  // starts. The second run must append, or "first" would be lost.
  const auto run = [](std::vector<std::string> command_line) {
    auto child = spawn::spawn_detached_inner(
        {std::move(command_line), {}, spawn::EnvironmentBase::Inherited});
    EXPECT_TRUE(child) << child.error().with_causes();
    if (child)
      (void)child->wait();
  };
  run({"sh", "-c", "echo first >&2", "--log-file", log.string()});
  run({"sh", "-c", "echo second >&2", "--log-file", log.string()});
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "first\nsecond\n");

  // The log is a regular file, so no directory can be made of it and the spawn fails before any
  // program runs.
  const auto blocked =
      spawn::spawn_detached_inner({{"sh", "--log-file", (log / "under-a-file.log").string()},
                                   {},
                                   spawn::EnvironmentBase::Inherited});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "creating daemon log parent " + log.string());
  EXPECT_EQ(spawn::spawn_detached_inner({}).error().text(),
            "spawn_detached requires at least the program path as the first arg");
}

// The first occurrence wins, and the search includes position 0. The flag as the last argument has
// no value and counts as not given.
TEST(SpawnDetached, LogFileArgumentNeedsAValue) {
  using spawn::log_file_argument;
  EXPECT_EQ(log_file_argument({"qv", "--log-file", "/x/a.log", "--log-file", "/x/b.log"}),
            "/x/a.log");
  EXPECT_EQ(log_file_argument({"--log-file", "/x/a.log"}), "/x/a.log");
  EXPECT_EQ(log_file_argument({"qv", "daemon", "--log-file"}), std::nullopt);
  EXPECT_EQ(log_file_argument({"qv", "daemon"}), std::nullopt);
}

// The result is what is left of base followed by what is left of given. QV_CMDTRACE stays although
// QV_CMDTRACE_ID is dropped in the test above, so a shared beginning is not enough to be removed.
TEST(SanitizedDetachedDaemonEnv, KeepsOrderAndDropsShimVariablesFromBothLists) {
  const EnvList base = {{"HOME", "/h"}, {"LD_PRELOAD", "x.so"}, {"QV_BRANCH_MAIN", "1"}};
  const EnvList given = {{"QV_SESSION_ID", "s"}, {"PATH", "/bin"}, {"QV_CMDTRACE", "kept"}};
  EXPECT_EQ(spawn::sanitized_detached_daemon_env(base, given),
            (EnvList{{"HOME", "/h"}, {"PATH", "/bin"}, {"QV_CMDTRACE", "kept"}}));
}

}  // namespace
}  // namespace qv_server::client::testing
