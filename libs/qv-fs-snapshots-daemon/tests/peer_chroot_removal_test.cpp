// A peer's chroot tree, removed by the daemon once the child in it ends:
// whatever shape the peer gave the tree, the daemon removes what the peer
// could, leaves and logs the rest, and goes on answering.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/scoped_tmpfs.hpp"
#include "unanswered_flush_mount.hpp"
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
  // The peer's files beside its usual ones, which go however it ended.
  std::vector<std::string> also_gone = {};
};

TEST_F(UnprivilegedPeerTest, ATreeOfAnyShapeInItsChrootLeavesTheDaemonAnswering) {
  // The staging root in memory: on a disk that discards freed blocks at once,
  // removing 100,000 directories takes minutes.
  const qv_testkit::ScopedTmpfs staging(staging_, "mode=0755");
  if (!staging.mounted())
    GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN: " << std::strerror(errno);
  start_daemon();
  // Goes before the staging root's tmpfs, which it lies in.
  std::optional<UnansweredFlushMount> peers_fuse;
  std::vector<ChrootShape> shapes = {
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
  // The peer's own FUSE mount (fusermount3 lets it mount on a directory it
  // owns), which root may not even look at: left whole, the rest removed.
  if (fs::exists("/dev/fuse")) {
    shapes.push_back({"the peer's FUSE mount beside its files",
                      "sandbox-fuse",
                      [&peers_fuse](const fs::path& tree) {
                        fs::create_directory(tree / "mnt");
                        give_tree(tree / "mnt", kNobody);
                        auto mounted = UnansweredFlushMount::start(tree / "mnt", kNobody);
                        ASSERT_TRUE(mounted) << "cannot mount FUSE at " << tree / "mnt";
                        peers_fuse.emplace(*std::move(mounted));
                        // Made after the mount, so that a walk stopped at the
                        // mount misses it.
                        qv_testkit::write_file(tree / "after-the-mount", "the peer's");
                        ASSERT_EQ(::chown((tree / "after-the-mount").c_str(), kNobody, kNobody), 0);
                      },
                      "Failed to clean up chroot directory",
                      false,
                      {"after-the-mount"}});
  } else {
    RecordProperty("fuse_row", "left out: /dev/fuse is missing");
  }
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
    for (const std::string& name : row.also_gone)
      EXPECT_FALSE(fs::exists(fs::symlink_status(tree / name))) << name;
  }
}

// What a peer puts at its chroot's name while the child runs, once the
// directory the launch checked has been moved to `moved`.
struct NameSwap {
  std::string name;
  std::string tag;  // for file names
  std::function<void(const fs::path& at_name, const fs::path& roots_only)> swap_in;
  // What is at the name afterwards, untouched by root's clean-up.
  std::function<bool(const fs::path& at_name)> left_alone;
};

// The pid of the child the daemon started in `tree`, from its log; 0 when
// there is none.
pid_t child_in(const std::string& trampoline_log, const fs::path& tree) {
  constexpr std::string_view spawned = "spawned child pid=";
  std::istringstream lines(trampoline_log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(spawned);
    if (at != std::string::npos &&
        line.find("chroot=\"" + tree.string() + "\"") != std::string::npos)
      return static_cast<pid_t>(std::stol(line.substr(at + spawned.size())));
  }
  return 0;
}

// Root's clean-up of a chroot acts on the directory the launch checked and
// the child entered, wherever the peer moved it: never on what the peer put
// at its name afterwards.
TEST_F(UnprivilegedPeerTest, AChrootsCleanUpIgnoresWhatThePeerPutAtItsName) {
  start_daemon();
  // Root's own directory with a file the peer may not touch.
  const fs::path roots_only = scratch_.path() / "roots-only";
  fs::create_directories(roots_only);
  qv_testkit::write_file(roots_only / "secret", "root's");
  fs::permissions(roots_only, fs::perms(0700));
  // The peer's place in the staging root, where it may rename.
  fs::create_directories(staging_ / "peers");
  give_tree(staging_ / "peers", kNobody);

  const NameSwap swaps[] = {
      {"a link to a root-only directory", "link",
       [](const fs::path& at_name, const fs::path& target) {
         ASSERT_EQ(::symlink(target.c_str(), at_name.c_str()), 0) << std::strerror(errno);
       },
       [](const fs::path& at_name) { return fs::is_symlink(at_name); }},
      {"another directory of the peer's", "decoy",
       [](const fs::path& at_name, const fs::path&) {
         fs::create_directory(at_name);
         qv_testkit::write_file(at_name / "decoy-file", "the peer's other");
       },
       [](const fs::path& at_name) { return fs::exists(at_name / "decoy-file"); }},
      {"nothing", "gone", [](const fs::path&, const fs::path&) {},
       [](const fs::path& at_name) { return !fs::exists(fs::symlink_status(at_name)); }},
  };
  for (const NameSwap& row : swaps) {
    SCOPED_TRACE(row.name);
    const fs::path tree = chroot_of("peers/sandbox-" + row.tag, kNobody);
    const fs::path moved = staging_ / "peers" / ("moved-" + row.tag);
    auto launch = chrooted_launch(tree);
    launch.argv = {text("/bin/qv_sandbox_helper"), text("wait")};
    ASSERT_EQ(as_nobody_send(request_frame(request::LaunchQuorvelFsSandbox{launch})),
              reply_frame(types::response::SandboxLaunched{
                  {.code = 0, .text_a = {}, .text_b = {}, .stdio_mode = 0}}));
    const pid_t child = child_in(trampoline_log(), tree);
    ASSERT_GT(child, 0) << trampoline_log();

    // The peer's doing, with the peer's rights, while its child runs.
    EXPECT_EQ(as_nobody([&] {
                if (::rename(tree.c_str(), moved.c_str()) != 0)
                  return std::string("rename: ") + std::strerror(errno);
                row.swap_in(tree, roots_only);
                return std::string("swapped");
              }),
              "swapped");
    ASSERT_EQ(::kill(child, SIGKILL), 0);

    ASSERT_TRUE(qv_testkit::eventually(
        [&] {
          return logged_together(daemon_->log(), "Failed to clean up chroot directory",
                                 tree.string());
        },
        kPatience))
        << daemon_->log();
    EXPECT_TRUE(row.left_alone(tree)) << "what the peer put at the name stays";
    EXPECT_TRUE(fs::exists(roots_only / "secret"));
    EXPECT_FALSE(fs::exists(moved / "own-file")) << "the directory checked is emptied";
    EXPECT_TRUE(fs::is_empty(moved));
  }
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
