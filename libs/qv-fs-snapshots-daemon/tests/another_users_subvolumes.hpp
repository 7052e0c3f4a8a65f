#pragma once
// Btrfs on a loop device holding another user's subvolumes and a directory
// of the peer's own, served by a daemon that allows the whole volume: the
// ground the peer tests of subvolume copies and deletions stand on.
//
//   TEST_F(AnotherUsersSubvolumes, ...) {
//     const fs::path mine = peers_subvolume("nobodys/mine");
//     EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(mine.string())})), "");
//   }

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "qv_testkit/files.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/skip.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

// Whether nobody can read the file at `path`.
inline bool nobody_reads(const fs::path& path) {
  return as_nobody([&] {
           return std::string(std::ifstream(path).is_open() ? "read" : "refused");
         }) == "read";
}

// Btrfs on a loop device whose top (root's, 0755) every user may enter,
// holding another user's subvolume `u1000` (0700, with a 0600 file), a
// second one of theirs and a directory of the peer's own, served by a
// daemon that allows the whole volume.
class AnotherUsersSubvolumes : public UnprivilegedPeerTest {
 protected:
  void SetUp() override {
    UnprivilegedPeerTest::SetUp();
    if (IsSkipped())
      return;
    QV_SKIP_UNLESS_BTRFS();
    volume_.emplace();
    for (const fs::path& dir : {volume_->mount_point().parent_path(), volume_->mount_point()})
      fs::permissions(dir, fs::perms(0755));
    theirs_ = volume_->create_subvolume("u1000");
    also_theirs_ = volume_->create_subvolume("u1000-work");
    qv_testkit::write_file(theirs_ / "secret", "uid 1000's");
    fs::permissions(theirs_ / "secret", fs::perms(0600));
    fs::permissions(theirs_, fs::perms(0700));
    qv_testkit::write_file(also_theirs_ / "work", "uid 1000's");
    for (const fs::path& tree : {theirs_, also_theirs_})
      give_tree(tree, kOtherUser);
    own_dir_ = volume_->mount_point() / "nobodys";
    fs::create_directory(own_dir_);
    ASSERT_EQ(::chown(own_dir_.c_str(), kNobody, kNobody), 0);
    start_daemon({volume_->mount_point().string()});
  }

  // A subvolume of the peer's own at `relative`, holding a file.
  [[nodiscard]] fs::path peers_subvolume(std::string_view relative) const {
    const fs::path made = volume_->create_subvolume(relative);
    qv_testkit::write_file(made / "own-file", "nobody's");
    give_tree(made, kNobody);
    return made;
  }

  [[nodiscard]] std::string refusal_for(const fs::path& subvolume) const {
    return reply_frame(
        types::error_reply("Btrfs subvolume " + subvolume.string() +
                           " is owned by uid 1000, not by the requesting uid 65534"));
  }

  std::optional<qv_testkit::LoopBtrfs> volume_;
  fs::path theirs_;
  fs::path also_theirs_;
  fs::path own_dir_;
};

}  // namespace qv_fs_snapshots_daemon::peer_testing
