#pragma once
// The fake unified daemon's side of a task's launch, as the launch tests
// script and read it: the sessions it hands out for PrepareSession, the
// agent those sessions run, and the journals of its starts and requests.
//
//   FakeDaemonSessions daemon(dir);            // one session scripted
//   ... a client starts the daemon with daemon.environment() ...
//   EXPECT_EQ(daemon.agent_output("S-0"), dir.string() + "\n");
//   EXPECT_EQ(daemon.requests().front(), "PrepareSession");
//
// The agent writes its working directory to "<session id>.out" in the
// directory (renamed into place once complete), then waits on its input, as
// an agent in a pane does.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon_starts.hpp"
#include "qv_json/value.hpp"
#include "qv_testkit/private_tmux.hpp"

namespace qv_background::testing {

using Texts = std::vector<std::string>;

using qv_server::fake_daemon::DaemonStart;

class FakeDaemonSessions {
 public:
  // Writes the agent into `dir` (made if missing) and scripts one session.
  explicit FakeDaemonSessions(std::filesystem::path dir);

  // The daemon answers `sessions` PrepareSession requests with sessions
  // S-0, S-1, ...
  void script(std::size_t sessions) const;

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_; }
  [[nodiscard]] std::filesystem::path script_file() const { return dir_ / "script.json"; }
  [[nodiscard]] std::filesystem::path journal_file() const { return dir_ / "journal.jsonl"; }
  [[nodiscard]] std::filesystem::path starts_file() const { return dir_ / "starts.jsonl"; }

  // QV_FAKE_DAEMON_SCRIPT, _JOURNAL and _STARTS as "NAME=value" entries of a
  // child's environment.
  [[nodiscard]] Texts environment() const;

  // Every start so far, oldest first.
  [[nodiscard]] std::vector<DaemonStart> starts() const;
  // The request variants the daemon received, in order.
  [[nodiscard]] Texts requests() const;
  // The fields of each request of `variant` the daemon received, in order.
  [[nodiscard]] std::vector<qv_json::Value> requests_of(std::string_view variant) const;
  // What the agent of `session_id` wrote once it has written it; empty, with
  // a test failure, when it never does within `limit`.
  [[nodiscard]] std::string agent_output(
      const std::string& session_id,
      std::chrono::nanoseconds limit = std::chrono::seconds(10)) const;

  // Kills every journalled start that still runs (its pid still naming the
  // daemon's program) and waits for each to end; one that outlives `limit`
  // fails the test. The daemon keeps running after its client is gone, so a
  // test that let a client start it ends it here.
  void stop_daemons(std::chrono::nanoseconds limit = std::chrono::seconds(10)) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path agent_;
};

// Every tagged pane of the server as "<@qv_session_id> <@qv_task_id>"; the
// launcher tags a pane with the task id of its agent instance.
[[nodiscard]] Texts tagged_panes(const qv_testkit::PrivateTmux& tmux);

}  // namespace qv_background::testing
