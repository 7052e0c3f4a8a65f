/*
 * Supports tests that launch a fake daemon from a scratch directory and watch what the launcher
 * does. One set of options feeds both the launcher under test and start_existing_daemon, so every
 * start lands in the same journal. starts() reads that journal for the tests, and the destructor
 * reads it to find what to kill. ScaledClock shortens sleeps and, when asked, moves its own time
 * forward by the part it cut.
 */
#include "daemon_start_fixture.hpp"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "qv_json/parse.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_server/pidfile.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/process_census.hpp"

namespace qv_server::client::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kTimeScale = 1000;

std::chrono::steady_clock::time_point ScaledClock::now() const {
  return std::chrono::steady_clock::now() + skipped();
}

std::chrono::system_clock::time_point ScaledClock::wall_now() const {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(skipped());
}

void ScaledClock::sleep_for(std::chrono::nanoseconds duration) {
  // Integer division: 100ms becomes 100us, and a request under 1000ns waits for nothing.
  const std::chrono::nanoseconds waited = duration / kTimeScale;
  {
    // The lock covers the bookkeeping and is released before the sleep, so another thread can read
    // sleeps() meanwhile.
    const std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    // A 100ms sleep adds 99.9ms here and waits 0.1ms, so now() advances by about the full 100ms.
    if (slept_time_ == SleptTime::Skipped)
      skipped_ += duration - waited;
  }
  std::this_thread::sleep_for(waited);
}

std::chrono::nanoseconds ScaledClock::skipped() const {
  const std::lock_guard lock(mutex_);
  return skipped_;
}

std::vector<std::chrono::nanoseconds> ScaledClock::sleeps(std::chrono::nanoseconds at_least) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::chrono::nanoseconds> kept;
  std::ranges::copy_if(sleeps_, std::back_inserter(kept),
                       [&](std::chrono::nanoseconds sleep) { return sleep >= at_least; });
  return kept;
}

DaemonStartFixture::DaemonStartFixture() : dir_(fs::canonical(temp_.path())) {}

DaemonStartFixture::~DaemonStartFixture() {
  // A journalled pid may already be reaped and reused by an unrelated process, so kill is limited
  // to current children. The kills come before the waits below, which would otherwise block on a
  // live daemon.
  const auto children = qv_testkit::children_of_this_process();
  for (const DaemonStart& start : starts()) {
    if (std::ranges::find(children, start.pid) != children.end())
      ::kill(start.pid, SIGKILL);
  }
  for (auto& child : existing_)
    (void)child.wait();
}

EnsureDaemonOptions DaemonStartFixture::options(std::string_view knobs,
                                                std::chrono::nanoseconds timeout) const {
  EnsureDaemonOptions options;
  options.pid_file = pid_file();
  options.control_sock = control_sock();
  options.spawn_args = {
      QV_FAKE_UNIFIED_DAEMON, "--log-file", log_file().string(), "daemon", "serve",
      "--daemon-child"};
  options.env = {{"QV_DAEMON_PID_FILE", pid_file().string()},
                 {"QV_DAEMON_CONTROL_SOCK", control_sock().string()},
                 {"QV_FAKE_DAEMON_STARTS", starts_journal().string()},
                 {"QV_FAKE_DAEMON_START", std::string(knobs)}};
  options.timeout = timeout;
  return options;
}

pid_t DaemonStartFixture::start_existing_daemon(std::string_view knobs) {
  const auto launch = options(knobs);
  qv_proc_contain::Command command(launch.spawn_args.front());
  command.args({launch.spawn_args.begin() + 1, launch.spawn_args.end()})
      .set_stdin(qv_proc_contain::Stdio::Null)
      .set_stderr(qv_proc_contain::Stdio::Null);
  for (const auto& var : launch.env)
    command.env(var.name, var.value);
  auto child = command.spawn();
  if (!child) {
    ADD_FAILURE() << "the existing daemon did not start: " << child.error().message();
    return -1;
  }
  const pid_t pid = child->pid();
  // Stored before the wait below, so the destructor reaps the child even if it never comes up.
  existing_.push_back(*std::move(child));
  // A plain text search: the knob's name anywhere in `knobs` drops the wait for the pid file,
  // whatever its value.
  const bool publishes = knobs.find("no_pid_file") == std::string_view::npos;
  EXPECT_TRUE(qv_testkit::eventually([&] {
    return pidfile::daemon_instance_running(pid_file()) && (!publishes || fs::exists(pid_file()));
  })) << "the existing daemon never came up";
  return pid;
}

std::vector<DaemonStart> DaemonStartFixture::starts() const {
  auto all = fake_daemon::read_daemon_starts(starts_journal());
  if (!all)
    ADD_FAILURE() << all.error();
  return all.value_or(std::vector<DaemonStart>{});
}

}  // namespace qv_server::client::testing
