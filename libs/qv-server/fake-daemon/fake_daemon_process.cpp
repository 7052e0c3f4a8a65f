/*
 * Runs the fake daemon program as a child process whose socket, script and journal live in one
 * temporary directory. The constructor passes their paths through the environment, spawns the
 * child and blocks until the readiness channel reports that it listens, so a client may connect as
 * soon as the object exists. journal() reads the file the child appends to, and the destructor
 * kills and reaps the child.
 */
#include "fake_daemon_process.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

#include "qv_ipc/readiness.hpp"
#include "qv_json/parse.hpp"
#include "qv_proc_contain/command.hpp"

namespace qv_server::fake_daemon {
namespace {

// Generous: only a machine under heavy load comes near it.
constexpr std::chrono::seconds kStartTimeout{60};

std::runtime_error start_failure(const std::string& why) {
  return std::runtime_error("qv_fake_unified_daemon did not start: " + why);
}

}  // namespace

FakeDaemonProcess::FakeDaemonProcess(std::string_view script) : dir_("qv-fake-daemon") {
  auto ready = qv_ipc::readiness::ReadinessChannel::create();
  if (!ready)
    throw start_failure("no readiness pipe: " + ready.error().message());
  qv_proc_contain::Command command(QV_FAKE_UNIFIED_DAEMON);
  command.env("QV_DAEMON_CONTROL_SOCK", socket_path().string())
      .env("QV_FAKE_DAEMON_JOURNAL", (dir_.path() / "journal.jsonl").string())
      .env("QV_DAEMON_READY_TOKEN", ready->token())
      .env_remove("QV_FAKE_DAEMON_SCRIPT");
  if (!script.empty()) {
    const auto script_path = dir_.path() / "script.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child is spawned and reads it.
    std::ofstream(script_path) << script;
    command.env("QV_FAKE_DAEMON_SCRIPT", script_path.string());
  }
  auto child = command.spawn();
  if (!child)
    throw start_failure(child.error().message());
  child_.emplace(*std::move(child));
  // This consumes the channel, so it has to come after its token has gone into the command's
  // environment.
  const auto waiter = std::move(*ready).into_waiter();
  if (const auto listening = waiter.wait(kStartTimeout); !listening)
    throw start_failure(listening.error().to_string());
}

FakeDaemonProcess::~FakeDaemonProcess() {
  if (!child_)
    return;
  ::kill(child_->pid(), SIGKILL);
  (void)child_->wait();
}

std::filesystem::path FakeDaemonProcess::socket_path() const {
  return dir_.path() / "daemon.sock";
}

std::vector<qv_json::Value> FakeDaemonProcess::journal() const {
  std::vector<qv_json::Value> lines;
  // Each call reads the file again from its start; before the first request there may be no file,
  // which gives an empty list.
  std::ifstream in(dir_.path() / "journal.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto value = qv_json::parse(line);
    if (!value)
      throw std::runtime_error("a journal line is not JSON: " + line);
    lines.push_back(*std::move(value));
  }
  return lines;
}

}  // namespace qv_server::fake_daemon
