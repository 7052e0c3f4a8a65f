#pragma once
// A script for the fake daemon (fake_daemon.hpp) whose PrepareSession
// replies hand out agent sessions in order, for the tests and benchmarks
// that launch agents through it:
//
//   const ScriptedSession session{.session_id = "S-0",
//                                 .agent_argv = {agent},
//                                 .working_dir = dir};
//   std::ofstream(dir / "script.json") << prepare_session_script({&session, 1});

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qv_server::fake_daemon {

// One session as PrepareSession's reply describes it.
struct ScriptedSession {
  std::string session_id;
  std::vector<std::filesystem::path> agent_argv;  // the program, then its arguments
  std::vector<std::pair<std::string, std::string>> env = {};
  std::filesystem::path working_dir;
};

// The reply's result_json: the session, accepted.
[[nodiscard]] std::string prepared_session_reply(const ScriptedSession& session);

// A whole script: the n-th PrepareSession gets `sessions[n]`; later ones get
// the default reply.
[[nodiscard]] std::string prepare_session_script(std::span<const ScriptedSession> sessions);

}  // namespace qv_server::fake_daemon
