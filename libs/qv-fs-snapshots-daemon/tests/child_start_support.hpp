#pragma once
// What the tests of a child the daemon starts for a peer share while that
// child is still on its way to its program: launches that pass the child
// the sender's own streams, a send that holds the child up on its first
// write to standard error, and the daemon's children as /proc shows them.
//
//   const std::string frame = request_frame(request::LaunchQuorvelFsSandbox{launch});
//   std::optional<HeldUpLaunch> held = send_held_up_launch(socket, frame);
//   ASSERT_TRUE(held && held->connection.valid());
//   ASSERT_TRUE(qv_testkit::eventually(
//       [&] { return !children_running_as(daemon.pid(), 0).empty(); }, kPatience));
//   ... the child waits until somebody reads held->error_reader ...
//   EXPECT_EQ(read_reply(held->connection.get()), launched_reply(launch));
//
// A child that has not run its program yet still bears its parent's
// command name: command_name(child) == command_name(daemon.pid()).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/launch_records.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

// `launch`, passing its child the three streams sent along with it.
[[nodiscard]] types::MacosLaunchRequest passing_streams(types::MacosLaunchRequest launch);

// The daemon's reply once `launch`'s child started.
[[nodiscard]] std::string launched_reply(const types::MacosLaunchRequest& launch);

// A launch sent with /dev/null as its child's standard input and output and
// as standard error a pipe whose 4096-byte buffer is already full: the child
// waits on its first write there until somebody reads.
struct HeldUpLaunch {
  qv_base::UniqueFd connection;  // the reply still to come; invalid when unsent
  qv_base::UniqueFd error_reader;
};

// `frame` (a launch passing streams) sent on `socket` so; nothing when the
// pipe could not be filled. The child holds the pipe's only writer.
[[nodiscard]] std::optional<HeldUpLaunch> send_held_up_launch(const std::filesystem::path& socket,
                                                              std::string_view frame);

// The processes whose parent is `parent` and whose real uid is `uid`.
[[nodiscard]] std::vector<pid_t> children_running_as(pid_t parent, uid_t uid);

// The command name of process `pid`, as /proc/{pid}/comm holds it.
[[nodiscard]] std::string command_name(pid_t pid);

}  // namespace qv_fs_snapshots_daemon::peer_testing
