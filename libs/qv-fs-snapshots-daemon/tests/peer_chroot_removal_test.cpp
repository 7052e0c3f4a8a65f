// A peer's chroot tree, removed by the daemon once the child in it ends:
// whatever shape the peer gave the tree, the daemon removes what the peer
// could, leaves and logs the rest, and goes on answering.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/scoped_tmpfs.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

// Deeper than any recursion or per-level descriptor of the daemon's could go.
constexpr int kDeep = 100'000;
// Removing that many levels takes a sanitized build on a loaded machine
// over a minute; this only guards against a hang.
constexpr std::chrono::minutes kRemovalPatience{10};

// `levels` directories of nobody's named "d", each inside the one before,
// below `tree`, made through descriptors (a path that long could not be
// named): the deepest, held open.
qv_base::UniqueFd chain_of_nobodys(const fs::path& tree, int levels) {
  qv_base::UniqueFd current(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level < levels && current.valid(); ++level) {
    if (::mkdirat(current.get(), "d", 0755) != 0 ||
        ::fchownat(current.get(), "d", kNobody, kNobody, AT_SYMLINK_NOFOLLOW) != 0)
      return {};
    current = qv_base::UniqueFd(::openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return current;
}

// Whether one line of `log` holds both texts.
bool logged_together(const std::string& log, std::string_view message, std::string_view field) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(message) != std::string::npos && line.find(field) != std::string::npos)
      return true;
  return false;
}

struct ChrootShape {
  std::string name;
  std::string tree;  // its name in the staging root
  // Adds to the tree, nobody's, below its usual files.
  std::function<void(const fs::path& tree)> shape;
  std::string logged;  // how the daemon's removal ended
  bool removed_whole = false;
};

TEST_F(UnprivilegedPeerTest, ATreeOfAnyShapeInItsChrootLeavesTheDaemonAnswering) {
  // The staging root in memory: on a disk that discards freed blocks at once,
  // removing 100,000 directories takes minutes.
  const qv_testkit::ScopedTmpfs staging(staging_, "mode=0755");
  if (!staging.mounted())
    GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN: " << std::strerror(errno);
  start_daemon();
  const ChrootShape shapes[] = {
      {"100,000 levels deep", "sandbox-chain",
       [](const fs::path& tree) {
         const qv_base::UniqueFd bottom = chain_of_nobodys(tree, kDeep);
         ASSERT_TRUE(bottom.valid()) << std::strerror(errno);
       },
       "Cleaned up chroot directory", true},
      {"100,000 levels deep, another user's directory at the bottom", "sandbox-deep-theirs",
       [](const fs::path& tree) {
         const qv_base::UniqueFd bottom = chain_of_nobodys(tree, kDeep);
         ASSERT_TRUE(bottom.valid()) << std::strerror(errno);
         ASSERT_EQ(::mkdirat(bottom.get(), "theirs", 0700), 0);
         ASSERT_EQ(::fchownat(bottom.get(), "theirs", kOtherUser, kOtherUser, 0), 0);
       },
       "Failed to clean up chroot directory", false},
  };
  for (const ChrootShape& row : shapes) {
    SCOPED_TRACE(row.name);
    const fs::path tree = chroot_of(row.tree, kNobody);
    row.shape(tree);

    EXPECT_EQ(as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{chrooted_launch(tree)})),
              reply_frame(types::response::SandboxLaunched{
                  {.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}}));

    ASSERT_TRUE(qv_testkit::eventually(
        [&] { return logged_together(daemon_->log(), row.logged, row.tree); }, kRemovalPatience))
        << daemon_->output();
    EXPECT_EQ(as_nobody_send(request_frame(request::Ping{})), reply_frame(types::success_reply()));
    EXPECT_EQ(fs::exists(fs::symlink_status(tree)), !row.removed_whole);
    EXPECT_FALSE(fs::exists(tree / "own-file")) << "the peer's own files go";
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
