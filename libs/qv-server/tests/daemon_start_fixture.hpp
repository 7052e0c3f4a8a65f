#pragma once
// The fixture of the daemon auto-start and spawner tests: a scratch
// directory with the daemon's pid file, socket and log, the fake daemon's
// command line as the launcher passes it, and the journal of every start of
// the fake (fake-daemon/daemon_child.hpp). Daemons a test started are
// killed when it ends.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon_starts.hpp"
#include "qv_base/clock.hpp"
#include "qv_json/value.hpp"
#include "qv_proc_contain/child.hpp"
#include "qv_server/client/options.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_server::client::testing {

// Real monotonic time whose sleeps pass a thousand times faster, so that
// the polling and back-off of the code under test cost no wall time while
// the real processes it waits for still run in theirs. Records every sleep
// asked of it.
class ScaledClock final : public qv_base::Clock {
 public:
  // What the clock's time does while the code under test sleeps.
  enum class SleptTime : std::uint8_t {
    // Passes as real time does: the call waits for a real process to do
    // something in its own time, so its deadline must be real.
    Real,
    // Passes whole, as if each sleep lasted as long as asked: the call waits
    // for something no one will do (a lock never released, a PID file never
    // written, a signal ignored), so only its deadline ends the wait, and
    // that deadline need not be waited out in real time.
    Skipped,
  };

  explicit ScaledClock(SleptTime slept_time = SleptTime::Real) : slept_time_(slept_time) {}

  [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
  [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;

  // The sleeps asked for that lasted at least `at_least`, in order.
  [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps(
      std::chrono::nanoseconds at_least = {}) const;

 private:
  [[nodiscard]] std::chrono::nanoseconds skipped() const;

  const SleptTime slept_time_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> sleeps_;
  std::chrono::nanoseconds skipped_{0};  // slept time not waited out, with SleptTime::Skipped
};

using qv_server::fake_daemon::DaemonStart;

class DaemonStartFixture : public ::testing::Test {
 public:  // case tables prepare their starting states through these
  DaemonStartFixture();
  // Kills every started daemon that is still a child of this process.
  ~DaemonStartFixture() override;

  // The launcher's options for the fake daemon: its command line (program,
  // "--log-file", the log, "daemon", "serve", "--daemon-child"), the pid
  // file and socket in its environment, and `knobs` (a JSON object) as
  // QV_FAKE_DAEMON_START.
  [[nodiscard]] EnsureDaemonOptions options(
      std::string_view knobs = "{}",
      std::chrono::nanoseconds timeout = std::chrono::seconds(20)) const;

  // Starts a fake daemon the way another client would have, before the call
  // under test, and returns once it holds its instance lock (and, unless
  // `knobs` ask for none, has published its pid file).
  pid_t start_existing_daemon(std::string_view knobs = "{}");

  // Every start of the fake so far.
  [[nodiscard]] std::vector<DaemonStart> starts() const;

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_; }
  [[nodiscard]] std::filesystem::path pid_file() const { return dir_ / "server.pid"; }
  [[nodiscard]] std::filesystem::path control_sock() const { return dir_ / "daemon.sock"; }
  [[nodiscard]] std::filesystem::path log_file() const { return dir_ / "server.log"; }
  [[nodiscard]] std::filesystem::path starts_journal() const { return dir_ / "starts.jsonl"; }

 private:
  qv_testkit::TempDir temp_{"qv-daemon-start"};
  std::filesystem::path dir_;
  std::vector<qv_proc_contain::Child> existing_;
};

}  // namespace qv_server::client::testing
