// A peer's Btrfs request is judged within the allowed path on the very
// directories the daemon acts on. The peer owns the directory an allowed
// path lies in, so it can swap the allowed directory's name for another of
// its own while the request runs: the place the daemon then holds at the
// checked name is outside what was allowed, and is refused as any path
// outside it is.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "peer_daemon.hpp"
#include "qv_platform/host_calls.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/host_calls_twin.hpp"
#include "unprivileged_peer.hpp"

// A namespace of its own: the test files are compiled in batches, whose
// file-local names must not meet.
namespace qv_fs_snapshots_daemon::peer_testing::allowed_btrfs_root {
namespace {

std::string error_of(const std::string& reply) {
  const types::Response response = reply_in(reply);
  const auto* error = std::get_if<types::response::ErrorText>(&response);
  return error == nullptr ? "(not an error)"
                          : std::string(error->value.begin(), error->value.end());
}

ino_t inode_of(const fs::path& path) {
  struct ::stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

TEST_F(UnprivilegedPeerTest, APlaceSwappedOutOfTheAllowedPathAfterItsCheckIsRefused) {
  // nobody's own area, with the operator's allowed directory in it and
  // another directory of nobody's beside it, each holding "ws".
  const fs::path area = scratch_.path() / "nobodys-area";
  const fs::path allowed = area / "allowed";
  const fs::path elsewhere = area / "elsewhere";
  for (const fs::path& dir : {allowed / "ws", elsewhere / "ws"})
    fs::create_directories(dir);
  give_tree(area, kNobody);
  bin_.add("btrfs").run("printf '0/256 16384 4096 none\\n'\n");
  const fs::path asked = allowed / "ws";
  const ino_t allowed_before = inode_of(allowed);
  // In the daemon, once the request's path passed the allowlist: as the
  // peer's own lookup steps into the allowed directory, the peer exchanges
  // it with the other one.
  const auto twin = std::make_shared<qv_testkit::HostCallsTwin>();
  twin->act_before_next(qv_platform::HostCall::Openat, "allowed", [&] {
    ASSERT_TRUE(qv_platform::posix_host_calls()->atomic_exchange(allowed, elsewhere));
  });
  daemon_host_ = twin;
  start_daemon({allowed.string()});

  const std::string refusal =
      error_of(as_nobody_send(request_frame(request::QgroupShowBtrfs{text(asked.string())})));
  EXPECT_TRUE(refusal.starts_with("Dataset restriction: Btrfs path '" + asked.string() +
                                  "' is not within any allowed path."))
      << refusal;
  EXPECT_NE(inode_of(allowed), allowed_before) << "the exchange happened";
  EXPECT_EQ(calls_of("btrfs"), 0U) << "the tool ran on the place outside the allowed path";
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::allowed_btrfs_root
