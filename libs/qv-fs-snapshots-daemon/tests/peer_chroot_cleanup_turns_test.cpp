// A peer whose chroot clean-ups cannot proceed: the daemon runs a few of its
// clean-ups at once, the peer's later ones wait their turn and still run,
// and root's own are not held behind the peer's.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/server/cleanup_queues.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// Whether one line of `log` holds both texts.
bool turns_logged_together(const std::string& log, std::string_view message,
                           std::string_view field) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(message) != std::string::npos && line.find(field) != std::string::npos)
      return true;
  return false;
}

std::size_t turns_lines_with(const std::string& log, std::string_view message) {
  std::size_t found = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    found += line.find(message) != std::string::npos ? 1 : 0;
  return found;
}

// Only a guard against a hang: a sanitized daemon on a loaded machine.
constexpr std::chrono::minutes kTurnsPatience{2};
constexpr std::string_view kCleanedUp = "Cleaned up chroot directory";
constexpr std::string_view kWaiting = "Chroot clean-ups of this user wait for earlier ones to end";

TEST_F(UnprivilegedPeerTest, APeersStuckCleanUpsHoldOnlyItsOwnLaterOnesWhichRunOnceReleased) {
  // The daemon's removal of each stuck tree's marker waits in the daemon's
  // process until the test writes a byte: a lock the peer holds, for as long
  // as the peer likes.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const qv_base::UniqueFd release_read(ends[0]);
  const qv_base::UniqueFd release_write(ends[1]);
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  static_assert(server::kMaxCleanupsPerUid == 2, "one stuck tree per place");
  for (const std::string_view marker : {"peer-lock-1", "peer-lock-2"}) {
    twin->act_before_next(qv_platform::HostCall::Unlinkat, std::string(marker),
                          [fd = release_read.get()] {
                            char byte = 0;
                            (void)::read(fd, &byte, 1);
                          });
  }
  daemon_host_ = twin;
  start_daemon();

  const auto launch_as_nobody = [&](const fs::path& tree) {
    EXPECT_EQ(as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{chrooted_launch(tree)})),
              reply_frame(types::response::SandboxLaunched{
                  {.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}}));
  };
  for (const auto& [name, marker] :
       {std::pair{"sandbox-stuck-1", "peer-lock-1"}, std::pair{"sandbox-stuck-2", "peer-lock-2"}}) {
    const fs::path tree = chroot_of(name, kNobody);
    qv_testkit::write_file(tree / marker, "the peer's lock");
    give_tree(tree, kNobody);
    launch_as_nobody(tree);
  }
  const fs::path waits = chroot_of("sandbox-waits-its-turn", kNobody);
  launch_as_nobody(waits);
  ASSERT_TRUE(qv_testkit::eventually(
      [&] { return daemon_->log().find(kWaiting) != std::string::npos; }, kTurnsPatience))
      << daemon_->log();
  EXPECT_TRUE(fs::exists(waits / "own-file")) << "removed while both places were stuck";

  // Root's own clean-up has a place of its own.
  const fs::path roots = chroot_of("sandbox-roots", 0);
  EXPECT_EQ(round_trip(daemon_->socket(),
                       request_frame(request::LaunchQuorvelFsSandbox{chrooted_launch(roots)})),
            reply_frame(types::response::SandboxLaunched{
                {.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}}));
  ASSERT_TRUE(qv_testkit::eventually(
      [&] { return turns_logged_together(daemon_->log(), kCleanedUp, "sandbox-roots"); },
      kTurnsPatience))
      << daemon_->log();
  EXPECT_TRUE(fs::exists(waits / "own-file"));

  ASSERT_EQ(::write(release_write.get(), "xx", 2), 2);
  for (const std::string_view tree :
       {"sandbox-stuck-1", "sandbox-stuck-2", "sandbox-waits-its-turn"}) {
    ASSERT_TRUE(qv_testkit::eventually(
        [&] { return turns_logged_together(daemon_->log(), kCleanedUp, tree); }, kTurnsPatience))
        << tree << "\n"
        << daemon_->log();
  }
  EXPECT_FALSE(fs::exists(waits));
  EXPECT_EQ(turns_lines_with(daemon_->log(), kWaiting), 1u);
  EXPECT_EQ(as_nobody_send(request_frame(request::Ping{})), reply_frame(types::success_reply()));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
