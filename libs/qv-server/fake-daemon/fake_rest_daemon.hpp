#pragma once
// The fake daemon started as a client starts the real one, with a scripted
// REST endpoint (rest_server.hpp) published in its pid file, for the tests
// of the status-bar feeds:
//
//   qv_server::fake_daemon::FakeRestDaemon daemon(R"({"/api/v1/metrics/tokens": [
//       {"content_type": "text/event-stream", "chunks": ["data: {...}\n\n"]}]})");
//   run_activity_feed(daemon.pid_file(), updates, pacing);
//   EXPECT_EQ(daemon.rest_requests().size(), 1u);

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_proc_contain/child.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_server::fake_daemon {

class FakeRestDaemon {
 public:
  // Starts the fake with `rest_script` (a JSON object) and returns once it
  // holds its instance lock and has published its pid file. Throws
  // std::runtime_error when it does not start.
  explicit FakeRestDaemon(std::string_view rest_script);
  FakeRestDaemon(const FakeRestDaemon&) = delete;
  FakeRestDaemon& operator=(const FakeRestDaemon&) = delete;
  // Kills the fake and reaps it (when still running).
  ~FakeRestDaemon();

  [[nodiscard]] std::filesystem::path pid_file() const { return dir_.path() / "server.pid"; }
  [[nodiscard]] pid_t pid() const noexcept { return child_->pid(); }
  // Kills the fake and waits for it: its pid file stays, naming a dead process.
  void kill();

  // Every REST request so far: {"target": ..., "accept": ...}.
  [[nodiscard]] std::vector<qv_json::Value> rest_requests() const;

 private:
  qv_testkit::TempDir dir_;
  std::optional<qv_proc_contain::Child> child_;
};

}  // namespace qv_server::fake_daemon
