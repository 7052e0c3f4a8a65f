/*
 * Runs the fake daemon through its daemon command line, with a scripted REST endpoint, in a
 * temporary directory of its own. The constructor wraps the script into the start knobs, spawns
 * the child and waits for its readiness signal. After that, tests read the requests back from the
 * REST journal file, and may call kill() early to leave a stale pid file behind.
 */
#include "fake_rest_daemon.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

#include "qv_ipc/readiness.hpp"
#include "qv_json/parse.hpp"
#include "qv_json/write.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_server::fake_daemon {
namespace {

// Generous: only a machine under heavy load comes near it.
constexpr std::chrono::seconds kStartTimeout{60};

std::runtime_error start_failure(const std::string& why) {
  return std::runtime_error("qv_fake_unified_daemon did not start: " + why);
}

}  // namespace

FakeRestDaemon::FakeRestDaemon(std::string_view rest_script) : dir_("qv-fake-rest-daemon") {
  // Parsing here makes a malformed script fail with its parse error before any process is started.
  auto script = qv_json::parse(rest_script);
  if (!script)
    throw start_failure("the REST script is not JSON: " + script.error().to_string());
  qv_json::Value knobs = qv_json::Value::object();
  // The whole script becomes the one knob "rest": a script {"/a": []} is passed on as
  // {"rest":{"/a":[]}}.
  knobs.push("rest", *std::move(script));
  auto ready = qv_ipc::readiness::ReadinessChannel::create();
  if (!ready)
    throw start_failure("no readiness pipe: " + ready.error().message());
  const auto log = dir_.path() / "server.log";
  qv_proc_contain::Command command(QV_FAKE_UNIFIED_DAEMON);
  command.args({"--log-file", log.string(), "daemon", "serve", "--daemon-child"})
      .env("QV_DAEMON_PID_FILE", pid_file().string())
      .env("QV_DAEMON_CONTROL_SOCK", (dir_.path() / "daemon.sock").string())
      .env("QV_DAEMON_READY_TOKEN", ready->token())
      .env("QV_FAKE_DAEMON_START", qv_json::to_compact(knobs))
      .env("QV_FAKE_DAEMON_REST_JOURNAL", (dir_.path() / "rest.jsonl").string())
      .env_remove("QV_FAKE_DAEMON_SCRIPT")
      .env_remove("QV_FAKE_DAEMON_STARTS")
      .env_remove("QV_FAKE_DAEMON_JOURNAL");
  auto child = command.spawn();
  if (!child)
    throw start_failure(child.error().message());
  child_.emplace(*std::move(child));
  const auto waiter = std::move(*ready).into_waiter();
  if (const auto listening = waiter.wait(kStartTimeout); !listening) {
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // ended here.
    kill();
    throw start_failure(listening.error().to_string());
  }
}

FakeRestDaemon::~FakeRestDaemon() {
  kill();
}

void FakeRestDaemon::kill() {
  // An exit status already recorded means the child has been reaped. Stopping here lets the
  // destructor follow an explicit kill() without signalling a pid the system may have given to
  // another process.
  if (!child_ || child_->status())
    return;
  ::kill(child_->pid(), SIGKILL);
  (void)child_->wait();
}

std::vector<qv_json::Value> FakeRestDaemon::rest_requests() const {
  std::vector<qv_json::Value> lines;
  std::ifstream in(dir_.path() / "rest.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto value = qv_json::parse(line);
    if (!value)
      throw std::runtime_error("a REST journal line is not JSON: " + line);
    lines.push_back(*std::move(value));
  }
  return lines;
}

}  // namespace qv_server::fake_daemon
