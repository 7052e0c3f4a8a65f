// The places of a peer's lane of path lookups: a peer fills its lane,
// abandons some requests, and its lookups end in an order of its choosing;
// the request waiting behind them runs once any place is free, every place
// comes back, and other users filling lanes of their own hold back neither
// root nor a user of a third.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handed_connection.hpp"
#include "held_lookup_mount.hpp"
#include "qv_base/unique_fd.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

TEST_F(UnprivilegedPeerTest, LookupPlacesComeBackHoweverTheirRequestsEnd) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  const fs::path rows = scratch_.path() / "stalled";
  start_daemon({rows.string()});
  const fs::path socket = daemon_->socket();
  // Open to every user, not only to nobody, its directory's owner.
  fs::permissions(socket.parent_path(), fs::perms(0755));
  fs::permissions(socket, fs::perms(0666));
  const auto frame_for = [&](const std::string& name) {
    return request_frame(request::QgroupShowBtrfs{text((rows / name / "subvolume").string())});
  };
  std::vector<HeldLookupMount> mounts;
  for (std::size_t index = 0; index <= server::kPathLookupsPerUid; ++index) {
    const fs::path at = rows / ("held-" + std::to_string(index));
    fs::create_directories(at);
    std::optional<HeldLookupMount> mount = HeldLookupMount::start(at);
    ASSERT_TRUE(mount) << "cannot mount FUSE at " << at;
    mounts.push_back(*std::move(mount));
  }
  std::vector<qv_base::UniqueFd> nobodys;
  for (std::size_t index = 0; index < mounts.size(); ++index) {
    nobodys.push_back(
        handed_connection(kNobody, socket, frame_for("held-" + std::to_string(index))));
    ASSERT_TRUE(nobodys.back().valid());
    if (index < server::kPathLookupsPerUid) {
      ASSERT_TRUE(mounts[index].lookup_arrived(kPatience)) << "lookup " << index;
    }
  }
  const std::size_t ninth = server::kPathLookupsPerUid;
  const fs::path missing = btrfs_area_ / "missing";
  EXPECT_EQ(
      testing::BlockingClient(socket).exchange(request::DeleteBtrfs{text(missing.string())}),
      reply_frame(types::error_reply("Btrfs subvolume " + missing.string() + " does not exist")));
  EXPECT_FALSE(mounts[ninth].lookup_arrived(std::chrono::milliseconds(0)))
      << "a ninth lookup started beside eight stalled ones";

  // Two peers go away mid-request; the place of one of them frees first.
  nobodys[2].reset();
  nobodys[6].reset();
  mounts[6].release();
  EXPECT_TRUE(mounts[ninth].lookup_arrived(kPatience))
      << "the ninth lookup did not start once a place was free\n"
      << daemon_->log();
  for (const std::size_t index : {3, 0, 8, 7, 2, 5, 1, 4})
    mounts[index].release();
  for (std::size_t index = 0; index < nobodys.size(); ++index) {
    if (!nobodys[index].valid())
      continue;
    EXPECT_EQ(read_reply(nobodys[index].get()),
              as_nobody_send(frame_for("held-" + std::to_string(index))))
        << "request " << index;
  }

  // Every place came back: eight more lookups start at once, beside eight
  // of another user's; root and a third user are answered meanwhile. Each
  // lookup has a mount of its own: the kernel lets one lookup at a time
  // into a FUSE directory.
  std::vector<HeldLookupMount> crowd;
  std::vector<qv_base::UniqueFd> stalled;
  for (const uid_t uid : {kNobody, kNobody - 1}) {
    for (std::size_t index = 0; index < server::kPathLookupsPerUid; ++index) {
      const std::string name = "crowd-" + std::to_string(uid) + "-" + std::to_string(index);
      fs::create_directories(rows / name);
      std::optional<HeldLookupMount> mount = HeldLookupMount::start(rows / name);
      ASSERT_TRUE(mount) << "cannot mount FUSE at " << rows / name;
      crowd.push_back(*std::move(mount));
      stalled.push_back(handed_connection(uid, socket, frame_for(name)));
      ASSERT_TRUE(stalled.back().valid());
      ASSERT_TRUE(crowd.back().lookup_arrived(kPatience)) << name << "\n" << daemon_->log();
    }
  }
  EXPECT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}),
            reply_frame(types::success_reply()));
  const qv_base::UniqueFd third = handed_connection(
      kNobody - 2, socket, request_frame(request::QgroupShowBtrfs{text(missing.string())}));
  ASSERT_TRUE(third.valid());
  ASSERT_TRUE(readable_within(third.get(), kPatience)) << "a third user waited for two others";
  EXPECT_EQ(read_reply(third.get()),
            reply_frame(types::error_reply("Btrfs path " + missing.string() + " does not exist")))
      << daemon_->log();
  for (HeldLookupMount& mount : crowd)
    mount.release();
  for (const qv_base::UniqueFd& connection : stalled)
    EXPECT_FALSE(read_reply(connection.get()).empty());
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
