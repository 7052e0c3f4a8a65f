/*
 * Prepares a directory for a scripted fake daemon and reads back what the daemon and its agents
 * leave there. The constructor writes the agent and a script for one session, and environment()
 * tells the daemon where its script, journal and start records lie. A test that needs more
 * sessions calls script() before the daemon reads the file. Afterwards the start records, the
 * journal and the agents' output files are the only link back to the test, and stop_daemons() ends
 * whatever the start records name.
 */
#include "fake_daemon_sessions.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "qv_base/text.hpp"
#include "qv_json/parse.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/process_census.hpp"
#include "session_script.hpp"

namespace qv_background::testing {

namespace fs = std::filesystem;

// agent_ is built from the member dir_, as the parameter has been moved from by then; this needs
// dir_ to be declared before agent_.
FakeDaemonSessions::FakeDaemonSessions(fs::path dir)
    : dir_(std::move(dir)), agent_(dir_ / "agent.sh") {
  fs::create_directories(dir_);
  // The agent writes its working directory to a .part file and renames it, so the output file
  // appears only when complete. The closing cat keeps the process alive until its input ends.
  std::ofstream(agent_) << "#!/bin/sh\n"
                           "pwd > \"$QV_AGENT_OUT.part\"\n"
                           "mv \"$QV_AGENT_OUT.part\" \"$QV_AGENT_OUT\"\n"
                           "exec cat > /dev/null\n";
  fs::permissions(agent_, fs::perms::owner_all);
  script(1);
}

// Replaces the earlier script, since opening the file truncates it. For two sessions the ids are
// S-0 and S-1, and their agents write S-0.out and S-1.out.
void FakeDaemonSessions::script(std::size_t sessions) const {
  std::vector<qv_server::fake_daemon::ScriptedSession> scripted;
  for (std::size_t index = 0; index < sessions; ++index) {
    const std::string id = "S-" + std::to_string(index);
    scripted.push_back({.session_id = id,
                        .agent_argv = {agent_},
                        .env = {{"QV_AGENT_OUT", (dir_ / (id + ".out")).string()}},
                        .working_dir = dir_});
  }
  std::ofstream(script_file()) << qv_server::fake_daemon::prepare_session_script(scripted);
}

Texts FakeDaemonSessions::environment() const {
  return {"QV_FAKE_DAEMON_SCRIPT=" + script_file().string(),
          "QV_FAKE_DAEMON_JOURNAL=" + journal_file().string(),
          "QV_FAKE_DAEMON_STARTS=" + starts_file().string()};
}

std::vector<DaemonStart> FakeDaemonSessions::starts() const {
  auto all = qv_server::fake_daemon::read_daemon_starts(starts_file());
  // An unreadable file fails the test but still yields an empty list, so callers such as
  // stop_daemons() can go on.
  if (!all)
    ADD_FAILURE() << all.error();
  return all.value_or(std::vector<DaemonStart>{});
}

namespace {

// The daemon's journal, one parsed line a request.
std::vector<qv_json::Value> journal_lines(const fs::path& journal) {
  std::vector<qv_json::Value> lines;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) {
    auto value = qv_json::parse(line);
    if (!value) {
      ADD_FAILURE() << "a journal line is not JSON: " << line;
      // A bad line fails the test, yet the lines after it are still read.
      continue;
    }
    lines.push_back(std::move(*value));
  }
  return lines;
}

}  // namespace

// In journal order with repeats kept, so a test can compare the exact sequence of requests.
Texts FakeDaemonSessions::requests() const {
  Texts variants;
  for (const qv_json::Value& line : journal_lines(journal_file()))
    variants.push_back(line.find("variant")->as_string());
  return variants;
}

// The fields are copied out because the parsed journal lives only as long as the loop.
std::vector<qv_json::Value> FakeDaemonSessions::requests_of(std::string_view variant) const {
  std::vector<qv_json::Value> fields;
  for (const qv_json::Value& line : journal_lines(journal_file())) {
    if (line.find("variant")->as_string() == variant)
      fields.push_back(*line.find("fields"));
  }
  return fields;
}

std::string FakeDaemonSessions::agent_output(const std::string& session_id,
                                             std::chrono::nanoseconds limit) const {
  // Waits up to the limit for the file that the agent's rename puts in place.
  return qv_testkit::file_once_written(dir_ / (session_id + ".out"), limit);
}

namespace {

// The program a process runs, as its first argument says; empty once it has
// ended (or its pid names nothing).
std::string first_argument_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string first;
  // The arguments in cmdline are separated by NUL bytes, so this stops after the first. If the
  // file could not be opened, first stays empty.
  std::getline(in, first, '\0');
  return first;
}

}  // namespace

void FakeDaemonSessions::stop_daemons(std::chrono::nanoseconds limit) const {
  for (const DaemonStart& start : starts()) {
    // A pid that names another program now was reused after the daemon ended.
    if (start.args.empty() || first_argument_of(start.pid) != start.args.front())
      continue;
    ::kill(start.pid, SIGKILL);
    // An expectation and not an assertion, so that one daemon that will not end does not keep the
    // others from being killed.
    EXPECT_TRUE(qv_testkit::process_ends_within(start.pid, limit))
        << "the fake daemon " << start.pid << " outlived SIGKILL";
  }
}

Texts tagged_panes(const qv_testkit::PrivateTmux& tmux) {
  Texts panes;
  const std::string listing =
      tmux.query({"list-panes", "-a", "-F", "#{@qv_session_id} #{@qv_task_id}"});
  for (const std::string_view line : qv_base::split_lines(listing)) {
    // A pane with neither option set prints two empty values around the format's space, which is
    // how untagged panes are told apart.
    if (line != " ")
      panes.emplace_back(line);
  }
  return panes;
}

}  // namespace qv_background::testing
