#pragma once
// The launches a peer asks the daemon for, in the wire format a client sends:
// a sandboxed launch and an elevated run as nobody, the registration of the
// decision token a run presents, and the daemon's replies when they start.
//
//   const std::string reply = as_nobody_send(
//       request_frame(request::LaunchQuorvelFsSandbox{plain_launch({"/bin/true"})}));
//   EXPECT_EQ(reply, kLaunched);

#include <string>
#include <string_view>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/response.hpp"
#include "qv_fs_snapshots_daemon/server/canonical_command.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

inline std::vector<types::ByteString> texts_of(const std::vector<std::string>& items) {
  std::vector<types::ByteString> bytes;
  for (const std::string& item : items)
    bytes.push_back(testing::text(item));
  return bytes;
}

// A sandboxed launch of `argv` for nobody, without a chroot.
inline types::MacosLaunchRequest plain_launch(const std::vector<std::string>& argv) {
  types::MacosLaunchRequest launch;
  launch.argv = texts_of(argv);
  launch.env = {{testing::text("PATH"), testing::text("/usr/bin:/bin")}};
  launch.workdir = testing::text("/");
  launch.uid = kNobody;
  launch.gid = kNobody;
  return launch;
}

// An elevated run of `argv` as nobody under `token`.
inline types::RunElevatedRequest elevated_run(const std::vector<std::string>& argv,
                                              std::string_view token) {
  types::RunElevatedRequest run;
  run.argv = texts_of(argv);
  run.canonical_command =
      testing::text(server::canonical_command_from_argv_bytes(run.argv).value());
  run.decision_token = testing::text(token);
  run.workdir = testing::text("/");
  run.run_as_uid = kNobody;
  run.run_as_gid = kNobody;
  return run;
}

// The registration of the token `run` presents.
inline std::string token_for(const types::RunElevatedRequest& run) {
  return testing::request_frame(
      types::request::RegisterDecisionToken{{.decision_token = run.decision_token,
                                             .canonical_command = run.canonical_command,
                                             .run_as_uid = run.run_as_uid,
                                             .run_as_gid = run.run_as_gid}});
}

inline const std::string kLaunched = testing::reply_frame(
    types::response::SandboxLaunched{{.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}});
inline const std::string kElevatedLaunched =
    testing::reply_frame(types::response::ElevatedLaunched{{.code = 0, .stdio_mode = 0}});

}  // namespace qv_fs_snapshots_daemon::peer_testing
