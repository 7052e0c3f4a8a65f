/*
 * Runs the daemon auto-start against real processes and checks whether it starts, reuses, replaces
 * or leaves alone a daemon. A test prepares a state through the fixture, runs the call through one
 * of the ensure helpers or call_failure, then compares the error, the captured log events and the
 * journal of starts. Starts made during preparation are in that journal too, so expected counts
 * include them or subtract them. The clock decides how a wait ends: tests waiting for a real
 * process keep real deadlines, while tests in which nothing will happen use SleptTime::Skipped.
 * The last two tests call single steps of the sequence directly.
 */
#include "qv_server/client/ensure_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "daemon_start_fixture.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_server/client/production_spawner.hpp"
#include "qv_server/paths.hpp"
#include "qv_server/pidfile.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/process_census.hpp"
#include "qv_testkit/run_awaitable.hpp"
#include "qv_trace/capture.hpp"
#include "qv_trace/subscriber.hpp"

namespace qv_server::client::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv_testkit::write_file;

// The socket path goes into the JSON without escaping, so it must hold no quotes or backslashes.
std::string pid_file_naming(pid_t pid, const fs::path& control_sock) {
  return R"({"pid": )" + std::to_string(pid) +
         R"(, "version": "fake-daemon", "started_at": "x", "control_sock": ")" +
         control_sock.string() + R"("})";
}

// A process of ours that does nothing until its standard input closes.
qv_proc_contain::Child idle_process() {
  // With a piped standard input, cat blocks in its read until the pipe is reset, which makes it
  // end by itself. Callers reset the pipe before they wait for it.
  qv_proc_contain::Command command("cat");
  command.set_stdin(qv_proc_contain::Stdio::Piped).set_stdout(qv_proc_contain::Stdio::Null);
  return *command.spawn();
}

// Runs a step that returns nothing.
void run_step(asio::io_context& io, asio::awaitable<void> step) {
  (void)qv_testkit::run_awaitable(io, [](asio::awaitable<void> inner) -> asio::awaitable<bool> {
    // Wraps the step so that run_awaitable has a value to hand back. The step is a parameter, not
    // a capture, so the coroutine's own frame holds it.
    co_await std::move(inner);
    co_return true;
  }(std::move(step)));
}

// The outer result tells whether the query worked, the inner one whether an exit status exists. A
// failed query therefore counts as not running.
bool still_running(qv_proc_contain::Child& child) {
  const auto status = child.try_wait();
  return status && !status->has_value();
}

// Runs the call on a fresh single-threaded runtime, as a submission does.
struct CallOutcome {
  std::optional<qv_base::ErrorChain> error;  // none: a connected stream came back
  std::vector<qv_trace::CapturedEvent> events;

  // Compares the whole message, so the expected strings in the tests must match the logged text
  // exactly, not just a part of it.
  [[nodiscard]] bool logged(std::string_view message) const {
    return std::ranges::any_of(events, [&](const auto& event) { return event.message == message; });
  }
};

// The call's failure, if any, with nothing of what it logs kept: two calls
// may run at once this way.
std::optional<qv_base::ErrorChain> call_failure(const EnsureDaemonOptions& options,
                                                qv_base::Clock& clock) {
  asio::io_context io;
  ProductionSpawner spawner;
  auto result = qv_testkit::run_awaitable(io, ensure_daemon_running_inner(options, spawner, clock));
  if (result)
    return std::nullopt;
  return result.error();
}

// The call with what it logs. The capture is installed process-wide, so
// only one call at a time may run this way.
CallOutcome ensure(const EnsureDaemonOptions& options, qv_base::Clock& clock) {
  // Declared before the scoped installation, so it is destroyed after it: the subscriber is
  // uninstalled while the capture still exists. The events are copied out before both go.
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  CallOutcome outcome;
  outcome.error = call_failure(options, clock);
  outcome.events = capture.events();
  return outcome;
}

class EnsureDaemon : public DaemonStartFixture {
 protected:
  CallOutcome ensure(const EnsureDaemonOptions& options) {
    // Qualified because this member hides the free function of the same name.
    return testing::ensure(options, clock_);
  }
  // Starts made by the call under test: those after `before` in the journal.
  [[nodiscard]] std::size_t starts_since(std::size_t before) const {
    // The subtraction is unsigned, so `before` must be an earlier count of the same journal; a
    // journal removed in between would make the result wrap around.
    return starts().size() - before;
  }

 public:
  // Slept time passes as real time on this clock. Tests in which the deadline alone ends the wait
  // create their own clock with SleptTime::Skipped.
  ScaledClock clock_;
  // A process that a pid file names without being a daemon.
  std::optional<qv_proc_contain::Child> bystander_;
};

// What a starting state leaves behind for the checks.
enum class Existing : std::uint8_t { None, Survives, Ends };

// One row of the table: `prepare` sets up the fixture before the call, and the other fields
// configure the call or say what must hold afterwards. A row whose `existing` is not None must
// start exactly one daemon in `prepare`, because the check takes its pid from the journal's first
// entry.
struct StartingState {
  std::string label;
  std::function<void(EnsureDaemon&)> prepare;
  std::chrono::milliseconds timeout;
  std::size_t starts_by_call;
  std::string error;   // a fragment of the failure; empty: success
  std::string logged;  // a message the call logs; empty: none asked for
  Existing existing = Existing::None;
  ScaledClock::SleptTime slept_time = ScaledClock::SleptTime::Real;
};

class StartingStates : public EnsureDaemon, public ::testing::WithParamInterface<StartingState> {};

std::vector<StartingState> starting_states() {
  // Captured by copy in the row that reuses it, since the returned rows outlive this function's
  // locals.
  const auto garbage_pid_file = [](EnsureDaemon& t) { write_file(t.pid_file(), "{not json"); };
  return {
      {"nothing", [](EnsureDaemon&) {}, 20s, 1, "", "", Existing::None},
      {"lock_without_pid_file",
       [](EnsureDaemon& t) { t.start_existing_daemon(R"({"no_pid_file": true})"); }, 1s, 0,
       "server.pid.instance-lock but publishes no PID file; refusing to start a second daemon "
       "beside it",
       "daemon instance lock is held but no readable PID file; waiting for the running daemon",
       Existing::Survives, ScaledClock::SleptTime::Skipped},
      {"unparseable_pid_file", garbage_pid_file, 20s, 1, "",
       "PID file unparseable; treating as stale", Existing::None},
      {"unparseable_pid_file_with_lock",
       [garbage_pid_file](EnsureDaemon& t) {
         // This daemon holds its lock but publishes no pid file, so the garbage written next is
         // what the call finds. The held lock then changes the result: the call waits and fails,
         // whereas the same garbage without a lock leads to a new start.
         t.start_existing_daemon(R"({"no_pid_file": true})");
         garbage_pid_file(t);
       },
       1s, 0, "to become connectable", "", Existing::Survives, ScaledClock::SleptTime::Skipped},
      {"dead_pid",
       [](EnsureDaemon& t) {
         // The wait reaps the process, so its pid no longer names anything. An unreaped child
         // would keep the pid in use.
         auto gone = *qv_proc_contain::Command("true").spawn();
         (void)gone.wait();
         write_file(t.pid_file(), pid_file_naming(gone.pid(), t.control_sock()));
       },
       20s, 1, "", "stale PID file (process not alive); will respawn", Existing::None},
      {"live_pid_without_lock",
       [](EnsureDaemon& t) {
         // The pid belongs to a living process that holds no instance lock. The expected log
         // message is the same as for a dead pid, so the lock, not the pid alone, decides whether
         // a record is stale.
         t.bystander_ = idle_process();
         write_file(t.pid_file(), pid_file_naming(t.bystander_->pid(), t.control_sock()));
       },
       20s, 1, "", "stale PID file (process not alive); will respawn", Existing::None},
      {"locked_daemon_not_listening",
       [](EnsureDaemon& t) { t.start_existing_daemon(R"({"no_listen": true})"); }, 20s, 1, "",
       "live daemon PID has no reachable control socket; terminating and respawning daemon",
       Existing::Ends},
      {"daemon_ignoring_sigterm",
       [](EnsureDaemon& t) {
         // The daemon outlasts the request to stop, so the call must fail without a start of its
         // own. Skipped time lets the 1500ms budget run out in a few real milliseconds.
         t.start_existing_daemon(R"({"no_listen": true, "ignore_sigterm": true})");
       },
       1500ms, 0,
       "is still running and cannot be reached or replaced from here; refusing to start a second "
       "daemon beside it",
       "unreachable daemon still alive after SIGTERM grace period", Existing::Survives,
       ScaledClock::SleptTime::Skipped},
      {"reachable_daemon", [](EnsureDaemon& t) { t.start_existing_daemon(); }, 20s, 0, "", "",
       Existing::Survives},
  };
}

// Checks one row in order: the call's result, the number of starts it made, its log, and then the
// processes that were there before it.
TEST_P(StartingStates, BringsUpReusesOrReplacesTheDaemon) {
  const StartingState& state = GetParam();
  state.prepare(*this);
  // Read after `prepare` and before the call, so the starts made by the preparation can be told
  // apart from those of the call.
  const auto existing = starts();
  const std::size_t before = existing.size();
  // Each row chooses how slept time passes, so the fixture's clock_ is not used here.
  ScaledClock clock(state.slept_time);
  const auto outcome = testing::ensure(options("{}", state.timeout), clock);

  if (state.error.empty()) {
    EXPECT_FALSE(outcome.error) << outcome.error->with_causes();
  } else {
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->with_causes().find(state.error), std::string::npos)
        << outcome.error->with_causes();
  }
  EXPECT_EQ(starts_since(before), state.starts_by_call);
  if (!state.logged.empty()) {
    EXPECT_TRUE(outcome.logged(state.logged)) << state.logged;
  }
  if (state.existing != Existing::None) {
    // An ASSERT, because front() on an empty vector would be undefined behaviour.
    ASSERT_EQ(before, 1U);
    const pid_t pid = existing.front().pid;
    if (state.existing == Existing::Ends)
      EXPECT_TRUE(qv_testkit::process_ends_within(pid, 10s));
    else
      EXPECT_EQ(::kill(pid, 0), 0) << "the existing daemon was stopped";
  }
  if (bystander_) {
    EXPECT_TRUE(still_running(*bystander_)) << "a process without the daemon's lock was signalled";
    // Closing its input ends the bystander; without that the wait below would block forever.
    bystander_->stdin_pipe().reset();
    (void)bystander_->wait();
  }
  // The row is recognised by its label, so renaming it in the table would silently drop this
  // check.
  if (state.label == "nothing") {
    EXPECT_TRUE(std::ranges::none_of(outcome.events, [](const auto& event) {
      return event.level == qv_trace::Level::warn;
    })) << "a first start needs no cleanup";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartingStates, ::testing::ValuesIn(starting_states()),
                         qv_testkit::NameFromLabel{});

TEST_F(EnsureDaemon, WaitsForADaemonThatHoldsItsLockAndPublishesLater) {
  // Holding the instance lock ourselves stands for a daemon still starting;
  // it "publishes" once the call is seen polling for the pid file.
  const pid_t holder = start_existing_daemon(R"({"no_pid_file": true})");
  std::jthread publisher([&] {
    // The first recorded sleep shows that the call has begun to poll. Only then is the silent
    // holder replaced, so the call has really met a held lock without a pid file.
    EXPECT_TRUE(qv_testkit::eventually([&] { return !clock_.sleeps().empty(); }));
    ::kill(holder, SIGKILL);
    // The dead holder's lock must be gone first. Otherwise the check in start_existing_daemon
    // could take it for the new daemon's lock.
    EXPECT_TRUE(
        qv_testkit::eventually([&] { return !pidfile::daemon_instance_running(pid_file()); }));
    start_existing_daemon();
  });
  const auto outcome = ensure(options());
  // The publisher adds to existing_ and the journal, so it must finish before either is looked at.
  publisher.join();
  EXPECT_FALSE(outcome.error) << outcome.error->with_causes();
  // Both starts come from the fixture: the silent holder and its successor. A third would be the
  // call's own.
  EXPECT_EQ(starts().size(), 2U) << "the call started a daemon of its own";
}

// Four starts exit early and the fifth succeeds, which gives five starts with four pauses between
// them, each twice the one before. Asking for sleeps of at least 100ms leaves out shorter ones.
// The pauses add up to 1500ms but cost about 1.5ms of real time.
TEST_F(EnsureDaemon, RetriesEarlyExitsWithGrowingBackoffs) {
  const auto outcome = ensure(options(R"({"exit_before_ready": 4})"));
  EXPECT_FALSE(outcome.error) << outcome.error->with_causes();
  EXPECT_EQ(starts().size(), 5U);
  EXPECT_EQ(clock_.sleeps(100ms),
            (std::vector<std::chrono::nanoseconds>{100ms, 200ms, 400ms, 800ms}));
}

TEST_F(EnsureDaemon, GivesUpAfterFiveEarlyExitsWithTheLogTail) {
  struct Case {
    const char* label;
    std::string knobs;
    bool with_log;
    std::string ending;
  };
  // Each attempt logs 15 bytes: two spaces, the 11 characters of "init failed" and two newlines.
  // Five attempts make the 75 bytes named in the message. The quoted tail keeps its leading spaces
  // and loses its trailing newlines, so it ends at the last "failed", although the count still
  // includes them.
  const std::vector<Case> cases = {
      {"log_tail", R"({"exit_before_ready": 99, "log_text": "  init failed\n\n"})", true,
       "; last 75 byte(s) of daemon log " + log_file().string() +
           ":\n  init failed\n\n  init failed\n\n  init failed\n\n  init failed\n\n  init failed"},
      {"empty_log", R"({"exit_before_ready": 99})", true,
       "; the daemon wrote nothing to its log " + log_file().string() + " before exiting"},
      {"no_log_file", R"({"exit_before_ready": 99})", false,
       "(PID file " + pid_file().string() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The journal and the log grow with each start, so both are removed between cases; leftovers
    // would spoil the count of five and the 75 bytes.
    fs::remove(starts_journal());
    fs::remove(log_file());
    auto launch = options(c.knobs);
    if (!c.with_log)
      launch.spawn_args = {QV_FAKE_UNIFIED_DAEMON, "daemon", "serve", "--daemon-child"};
    const auto outcome = ensure(launch);
    ASSERT_TRUE(outcome.error);
    const std::string text = outcome.error->with_causes();
    EXPECT_TRUE(text.starts_with(
        "daemon exited during initialisation before signalling readiness after 5 attempt(s) (PID "
        "file " +
        pid_file().string() + ")"))
        << text;
    // In the case without a log file the expected ending is also the end of the fixed opening
    // checked above, so the two checks together show that nothing is said about a log.
    EXPECT_TRUE(text.ends_with(c.ending)) << text;
    EXPECT_EQ(starts().size(), 5U);
  }
}

// The daemon runs but stays silent, so the one-second deadline ends the wait, and on this clock it
// passes in real time. The checks match the text before and after the budget, not the figure
// itself.
TEST_F(EnsureDaemon, ReportsADaemonThatNeverSignalsWithTheBudget) {
  const auto outcome = ensure(options(R"({"never_signal": true})", 1s));
  ASSERT_TRUE(outcome.error);
  const std::string text = outcome.error->with_causes();
  EXPECT_TRUE(text.starts_with("timed out after ")) << text;
  EXPECT_NE(text.find(" waiting for the daemon to signal readiness (PID file " +
                      pid_file().string() + "); the daemon wrote nothing to its log " +
                      log_file().string() + " before the readiness timeout"),
            std::string::npos)
      << text;
}

TEST_F(EnsureDaemon, WithoutAutospawnOnlyWaitsForADaemon) {
  const qv_testkit::ScopedEnv disabled("QV_DAEMON_CLIENT_NO_AUTOSPAWN", "");
  // No daemon will ever publish: the deadline alone ends the wait.
  ScaledClock clock(ScaledClock::SleptTime::Skipped);
  const auto outcome = testing::ensure(options("{}", 500ms), clock);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(),
            "timed out waiting for daemon PID file at " + pid_file().string());
  EXPECT_TRUE(starts().empty());
  // The absent lock file shows that this path waits without going through the client lock that
  // guards a spawn.
  EXPECT_FALSE(fs::exists(paths::daemon_client_lock_path(pid_file())));
}

TEST_F(EnsureDaemon, WaitsForTheClientLockUntilTheDeadline) {
  const qv_base::UniqueFd held(::open(paths::daemon_client_lock_path(pid_file()).c_str(),
                                      O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // The guard must live until the call returns. The holder is this very process, so the test
  // relies on the lock also shutting out a second descriptor opened in the same process.
  const auto guard = qv_base::FlockGuard::try_lock(held, qv_base::LockMode::exclusive);
  // The first test asks whether the attempt ran without error, the second whether it got the lock.
  ASSERT_TRUE(guard && *guard);
  // The lock stays held: the deadline alone ends the wait.
  ScaledClock clock(ScaledClock::SleptTime::Skipped);
  const auto outcome = testing::ensure(options("{}", 300ms), clock);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), "timed out waiting for daemon client lock " +
                                       paths::daemon_client_lock_path(pid_file()).string());
  EXPECT_TRUE(starts().empty());
  // At least one pause of 50ms or more shows that the call sleeps between attempts instead of
  // spinning.
  EXPECT_FALSE(clock.sleeps(50ms).empty());
}

TEST_F(EnsureDaemon, TheClientLockAndTheDirectoriesItNeedsArePrivate) {
  const fs::path pid_file = dir() / "missing" / "deeper" / "server.pid";
  asio::io_context io;
  Waits waits(clock_);
  // Even with nothing masked, no one else may open the lock.
  const ::mode_t old_mask = ::umask(0);
  // The mask is process-wide and is put back before the first ASSERT, which could leave the test
  // early and let later tests run with nothing masked.
  auto lock =
      qv_testkit::run_awaitable(io, acquire_daemon_spawn_lock(waits, pid_file, clock_.now() + 1s));
  ::umask(old_mask);
  ASSERT_TRUE(lock) << lock.error().with_causes();
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
  EXPECT_EQ(mode(paths::daemon_client_lock_path(pid_file)), fs::perms(0600));
  EXPECT_EQ(mode(dir() / "missing"), fs::perms(0700));
  EXPECT_EQ(mode(dir() / "missing" / "deeper"), fs::perms(0700));

  // A regular file stands where the directory should be, so creating the directory must fail.
  // text() gives the outermost message without its causes, which lets the comparison below be
  // exact.
  write_file(dir() / "plain", "");
  auto blocked = qv_testkit::run_awaitable(
      io, acquire_daemon_spawn_lock(waits, dir() / "plain" / "server.pid", clock_.now() + 1s));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(),
            "failed to create daemon client lock directory " + (dir() / "plain").string());
}

TEST_F(EnsureDaemon, ProductionEntryUsesTheProductionSpawner) {
  const qv_testkit::ScopedEnv in_process("QV_DAEMON_INPROC", "");
  asio::io_context io;
  // No spawner is passed here, unlike in call_failure, so the refusal naming the variable is what
  // shows which one was chosen inside.
  const auto result = qv_testkit::run_awaitable(io, ensure_daemon_running(options(), clock_));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("QV_DAEMON_INPROC is set"))
      << result.error().text();
}

TEST_F(EnsureDaemon, TwoCallersAtOnceStartOneDaemon) {
  const auto launch = options();
  // Each thread writes one of these, and they are read after the block below, whose end joins both
  // threads.
  std::optional<qv_base::ErrorChain> first;
  std::optional<qv_base::ErrorChain> second;
  {
    // Each thread has its own runtime and clock, as two submissions do. No
    // capture: one installed by each thread would leave the other logging
    // into a freed one.
    std::jthread one([&] {
      ScaledClock clock;
      first = call_failure(launch, clock);
    });
    std::jthread two([&] {
      ScaledClock clock;
      second = call_failure(launch, clock);
    });
  }
  EXPECT_FALSE(first) << first->with_causes();
  EXPECT_FALSE(second) << second->with_causes();
  EXPECT_EQ(starts().size(), 1U);
}

TEST_F(EnsureDaemon, TwoProcessesAtOnceStartOneDaemon) {
  const auto launch = options();
  // Two pipes used as gates: closing the write end of `go` lets the child begin, and closing that
  // of `done` lets it exit. No byte is ever written; the reads return at end of file. The child
  // must first close its own copies of the write ends, or its reads would never see that end.
  std::array<int, 2> go{};
  std::array<int, 2> done{};
  ASSERT_EQ(::pipe(go.data()), 0);
  ASSERT_EQ(::pipe(done.data()), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(go[1]);
    ::close(done[1]);
    char byte = 0;
    (void)::read(go[0], &byte, 1);
    ScaledClock clock;
    // The child's memory is a copy, so its result travels back as the exit status. It leaves
    // through _exit, which skips the fixture's destructor that would otherwise kill daemons from
    // the child as well.
    const bool connected = !testing::ensure(launch, clock).error;
    // Stays until the parent is done: its daemon ends with it.
    (void)::read(done[0], &byte, 1);
    ::_exit(connected ? 0 : 1);
  }
  ::close(go[0]);
  ::close(go[1]);  // releases the other process
  // The child is released just before this, so both processes compete for the same pid file and
  // lock. It is kept alive until this call has returned.
  const auto outcome = ensure(launch);
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ::close(done[0]);
  EXPECT_FALSE(outcome.error) << outcome.error->with_causes();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
  EXPECT_EQ(starts().size(), 1U);
}

TEST_F(EnsureDaemon, ReplacesALiveDaemonOfAnotherVersionWithoutACurrentBuild) {
  const pid_t old = start_existing_daemon(R"({"version": "1.0"})");
  // The replacement is launched with the version the client expects, whereas the running daemon
  // reports 1.0. The two starts counted below are the old daemon and this one.
  auto launch = options(R"({"version": "2.0"})");
  launch.expected_version = "2.0";
  const qv_testkit::ScopedEnv no_store("QV_ACTIVATION_STORE", nullptr);
  const auto outcome = ensure(launch);
  EXPECT_FALSE(outcome.error) << outcome.error->with_causes();
  EXPECT_TRUE(outcome.logged(
      "live daemon PID file belongs to a different payload version; terminating and respawning "
      "daemon"));
  EXPECT_TRUE(qv_testkit::process_ends_within(old, 10s));
  EXPECT_EQ(starts().size(), 2U);
}

TEST_F(EnsureDaemon, KeepsADaemonOfAnotherVersionWhenTheStoreIsUnreadable) {
  start_existing_daemon(R"({"version": "1.0"})");
  fs::create_directories(dir() / "store");
  // Cut-off JSON makes the store unreadable rather than empty. In that state the call must keep
  // the running daemon despite the version difference, so the journal stays at one start.
  write_file(dir() / "store" / "current.json", "{");
  const qv_testkit::ScopedEnv store("QV_ACTIVATION_STORE", (dir() / "store").string());
  auto launch = options();
  launch.expected_version = "2.0";
  const auto outcome = ensure(launch);
  EXPECT_FALSE(outcome.error) << outcome.error->with_causes();
  EXPECT_TRUE(outcome.logged("cannot read the activation store's current build"));
  // Found by prefix, since the rest of the message is not fixed here; the decision itself is read
  // from the event's `replacement` field.
  const auto kept = std::ranges::find_if(outcome.events, [](const auto& event) {
    return event.message.starts_with("live daemon belongs to another build");
  });
  ASSERT_NE(kept, outcome.events.end());
  EXPECT_EQ(kept->field("replacement"), "KeepUnreadable");
  EXPECT_EQ(starts().size(), 1U);
}

// Unlike a version difference, a difference in channel or checkout is expected to be logged while
// the call still succeeds.
TEST_F(EnsureDaemon, TellsABuildIdentityMismatchButUsesTheDaemon) {
  start_existing_daemon(R"({"channel": "dev", "checkout_id": "abc"})");
  const auto outcome = ensure(options());
  EXPECT_FALSE(outcome.error) << outcome.error->with_causes();
  EXPECT_TRUE(outcome.logged(
      "daemon build (channel dev, checkout abc) differs from this client's (channel release)"));
}

TEST(EnsureDaemonSteps, PastDeadlineStillLooksOnceAndTimesOutAtOnce) {
  const qv_testkit::TempDir dir("qv-ensure-steps");
  ScaledClock clock;
  Waits waits(clock);
  asio::io_context io;
  // One second before now, so both steps below begin with their deadline already passed.
  const auto past = clock.now() - 1s;
  const auto pid_file = dir.path() / "server.pid";
  write_file(pid_file, "{}");
  // The file exists, so a single look succeeds despite the deadline. An empty object is enough:
  // this step does not need a pid in it.
  EXPECT_TRUE(qv_testkit::run_awaitable(io, wait_for_pid_file(waits, past, pid_file)));
  auto channel = qv_ipc::readiness::ReadinessChannel::create();
  ASSERT_TRUE(channel);
  auto waiter = std::move(*channel).into_waiter();
  const auto outcome =
      qv_testkit::run_awaitable(io, wait_for_readiness(waits, std::move(waiter), past, pid_file));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ReadinessOutcome::Kind::TimedOut);
  // The budget stops at zero instead of becoming minus one second.
  EXPECT_EQ(outcome->budget, std::chrono::nanoseconds::zero());
  // Neither step may sleep even once when no time is left.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST(EnsureDaemonSteps, NeverSignalsThisProcessOrARecordWithoutALockHolder) {
  const qv_testkit::TempDir dir("qv-ensure-steps");
  ScaledClock clock;
  Waits waits(clock);
  asio::io_context io;
  qv_trace::CaptureSubscriber capture;
  const qv_trace::ScopedSubscriber installed(capture);
  auto idle = idle_process();
  // First this process's own pid, then that of a live process while nobody holds the instance
  // lock. Neither may be signalled; by default a SIGTERM would end the test program itself.
  run_step(io, terminate_unreachable_daemon(waits, dir.path() / "server.pid",
                                            static_cast<std::uint32_t>(::getpid())));
  run_step(io, terminate_unreachable_daemon(waits, dir.path() / "server.pid",
                                            static_cast<std::uint32_t>(idle.pid())));
  EXPECT_TRUE(still_running(idle));
  // The first event belongs to the first call, so the order of the two calls above matters.
  EXPECT_EQ(capture.events().at(0).message,
            "PID file points at the current process; skipping SIGTERM before respawn");
  // This process is never counted as the daemon still running.
  EXPECT_TRUE(qv_testkit::run_awaitable(
      io, ensure_daemon_stopped(waits, clock.now() + 1s, dir.path() / "server.pid",
                                static_cast<std::uint32_t>(::getpid()))));
  // Closing the pipe ends the idle process; the wait would block without it.
  idle.stdin_pipe().reset();
  (void)idle.wait();
}

}  // namespace
}  // namespace qv_server::client::testing
