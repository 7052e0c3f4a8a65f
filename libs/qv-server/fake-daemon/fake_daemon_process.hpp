#pragma once
// The fake daemon (fake_daemon.hpp) as a process of its own, for tests:
//
//   qv_server::fake_daemon::FakeDaemonProcess daemon(R"({"rules": {...}})");
//   auto stream = run(qv_ipc::connect_trusted(daemon.socket_path()));
//   ...
//   EXPECT_EQ(daemon.journal().at(0).find("variant")->as_string(), "StopTask");
//
// A request's journal line is written before its reply, so once an operation
// has its reply, its line is there.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qv_json/value.hpp"
#include "qv_proc_contain/child.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_server::fake_daemon {

class FakeDaemonProcess {
 public:
  // Starts the fake in a new temporary directory with `script` (a JSON text;
  // empty for default replies only) and returns once its socket listens.
  // Throws std::runtime_error when it does not start (a bad script, say).
  explicit FakeDaemonProcess(std::string_view script = {});
  FakeDaemonProcess(const FakeDaemonProcess&) = delete;
  FakeDaemonProcess& operator=(const FakeDaemonProcess&) = delete;
  // Kills the fake and reaps it.
  ~FakeDaemonProcess();

  [[nodiscard]] std::filesystem::path socket_path() const;
  [[nodiscard]] pid_t pid() const noexcept { return child_->pid(); }

  // Every request so far, one JSON object each.
  [[nodiscard]] std::vector<qv_json::Value> journal() const;

 private:
  qv_testkit::TempDir dir_;
  std::optional<qv_proc_contain::Child> child_;
};

}  // namespace qv_server::fake_daemon
