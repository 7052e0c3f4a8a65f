#pragma once
// What the tests of the daemon's socket as seen from an unprivileged peer
// share: a fixture that starts the daemon as root with fake system tools, a
// private home (for the trampoline log) and a staging root for chroot trees,
// and sends requests to it as nobody; another user whose files the peer must
// not reach; and small helpers to give away and inspect files.
//
//   TEST_F(UnprivilegedPeerTest, ...) {
//     start_daemon();
//     EXPECT_EQ(as_nobody_send(request_frame(request::Ping{})),
//               reply_frame(types::success_reply()));
//   }
//
// The fixture skips unless the tests run as root.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/server/daemon_state.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"
#include "wire_bytes.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {

namespace fs = std::filesystem;
namespace request = types::request;
using testing::reply_frame;
using testing::reply_in;
using testing::request_frame;
using testing::text;

// Another user on the machine, whose files a peer must not reach.
inline constexpr uid_t kOtherUser = 1000;
// Long enough for a loaded CI machine; what is waited for is another
// process's doing.
inline constexpr std::chrono::seconds kPatience{60};

// Gives `root` and everything below it to `uid`, links included.
void give_tree(const fs::path& root, uid_t uid);

// The owner of `path` itself, links not followed.
[[nodiscard]] uid_t owner_of(const fs::path& path);

// The names in `dir`, sorted; "<unreadable>" when it cannot be listed.
[[nodiscard]] std::set<std::string> names_in(const fs::path& dir);
// A listening Unix socket at `path`, accepting without blocking; invalid when
// it cannot be bound or listened on.
[[nodiscard]] qv_base::UniqueFd listen_at(const fs::path& path);

// Whether `fd` becomes readable within `patience`.
[[nodiscard]] bool readable_within(int fd, std::chrono::milliseconds patience);

class UnprivilegedPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_SKIP_UNLESS_ROOT();  // to drop to nobody, and to be the daemon
    fs::permissions(scratch_.path(), fs::perms(0755));
    for (const fs::path& dir : {staging_, home_, outside_, btrfs_area_})
      fs::create_directories(dir);
    for (const char* tool :
         {"killall", "pgrep", "mount", "umount", "plutil", "lsof", "hdiutil", "PlistBuddy", "zfs"})
      bin_.add(tool);
  }

  // The daemon, with `btrfs_paths` allowed; its environment holds the fake
  // system tools, a private home for the trampoline log and the staging
  // root for chroot directories.
  void start_daemon(std::vector<std::string> btrfs_paths = {},
                    std::string_view log_filter = "trace") {
    start_daemon_in(daemon_, scratch_.path() / "daemon", std::move(btrfs_paths), log_filter);
  }

  // The same, in `slot`, with its socket and files in `directory`: a
  // second daemon beside the first shares its Btrfs deletion journal.
  void start_daemon_in(std::optional<PeerDaemon>& slot, const fs::path& directory,
                       std::vector<std::string> btrfs_paths,
                       std::string_view log_filter = "trace") {
    btrfs_paths.push_back(btrfs_area_.string());
    server::DaemonOptions options;
    options.allowlists = {.zfs_datasets = {"pool"}, .btrfs_paths = std::move(btrfs_paths)};
    options.fskit_service = {.livefsd_settings = scratch_.path() / "livefsd.plist",
                             .plist_buddy = (bin_.dir() / "PlistBuddy").string()};
    options.fskit_reset_timing = {
        .service_stop_poll = {}, .after_extension_kill = {}, .after_forced_unmounts = {}};
    options.sandbox_watch_timing.tick = std::chrono::milliseconds(50);
    options.child_start_timing = child_start_timing_;
    if (daemon_host_)
      options.runner = operations::CommandRunner(daemon_host_);
    options.max_sessions_per_uid = max_sessions_per_uid_;
    options.path_lookups_per_uid = path_lookups_per_uid_;
    options.btrfs_deletion_journal = scratch_.path() / "btrfs-deletions";
    const qv_testkit::ScopedEnv path("PATH", bin_.path_with_system());
    const qv_testkit::ScopedEnv home("HOME", home_.string());
    const qv_testkit::ScopedEnv sudo_user("SUDO_USER", nullptr);
    const qv_testkit::ScopedEnv staging("QV_SANDBOX_CHROOT_STAGING", staging_.string());
    slot.emplace(directory, std::move(options), log_filter);
  }

  // One request of nobody's, on a connection of its own: the reply bytes.
  [[nodiscard]] std::string as_nobody_send(const std::string& frame) const {
    const fs::path socket = daemon_->socket();
    return as_nobody([&] { return round_trip(socket, frame); });
  }

  // Records how much the daemon's resident memory grew since `before`, and
  // expects it to stay within `bound` bytes.
  void expect_daemon_growth_within(std::size_t before, std::size_t bound) const {
    const std::size_t after = daemon_->resident_bytes();
    RecordProperty("resident_growth_bytes", std::to_string(after - std::min(after, before)));
    EXPECT_LE(after, before + bound)
        << "before " << before << " bytes, after " << after << " bytes";
  }

  [[nodiscard]] std::size_t calls_of(const std::string& tool) {
    return bin_.tool(tool).calls().size();
  }

  [[nodiscard]] std::string trampoline_log() const {
    return qv_testkit::read_file(home_ / "Library/Logs/quorvel/quorvelfs-trampoline.log");
  }

  // A chroot tree in the staging root that `owner` prepared: the test
  // helper as /bin/qv_sandbox_helper and a file of its own.
  fs::path chroot_of(std::string_view name, uid_t owner) {
    const fs::path tree = staging_ / name;
    fs::create_directories(tree / "bin");
    fs::copy_file(QV_TEST_SANDBOX_HELPER, tree / "bin" / "qv_sandbox_helper");
    qv_testkit::write_file(tree / "own-file", "the owner's");
    give_tree(tree, owner);
    return tree;
  }

  static types::MacosLaunchRequest chrooted_launch(const fs::path& tree) {
    types::MacosLaunchRequest launch;
    launch.argv = {text("/bin/qv_sandbox_helper"), text("report")};
    launch.env = {{text("PATH"), text("/bin")}};
    launch.workdir = text("/");
    launch.chroot = text(tree.string());
    launch.uid = kNobody;
    launch.gid = kNobody;
    launch.apply_chroot = true;
    return launch;
  }

  static std::string registration(std::string_view token) {
    return request_frame(request::RegisterDecisionToken{{.decision_token = text(token),
                                                         .canonical_command = text("/bin/true"),
                                                         .run_as_uid = kNobody,
                                                         .run_as_gid = kNobody}});
  }

  // Makes the fake `btrfs qgroup show` leave the mark `tool_started_`, then
  // block until open_tool_gate(), then report 16384 referenced and 4096
  // exclusive bytes.
  void gate_the_quota_tool() {
    ASSERT_EQ(::mkfifo(tool_gate_.c_str(), 0600), 0);
    bin_.add("btrfs").run("touch '" + tool_started_.string() + "'\ncat '" + tool_gate_.string() +
                          "' >/dev/null\nprintf '0/256 16384 4096 none\\n'\n");
  }

  // The tool's read of the gate meets its end.
  void open_tool_gate() const {
    ASSERT_TRUE(qv_base::UniqueFd(::open(tool_gate_.c_str(), O_WRONLY | O_CLOEXEC)).valid());
  }

  qv_testkit::TempDir scratch_{"qv-peer"};
  fs::path staging_ = scratch_.path() / "staging";
  fs::path home_ = scratch_.path() / "home";
  fs::path outside_ = scratch_.path() / "outside";
  fs::path btrfs_area_ = scratch_.path() / "btrfs";
  fs::path tool_started_ = scratch_.path() / "tool-started";
  fs::path tool_gate_ = scratch_.path() / "tool-gate";
  qv_testkit::FakeBin bin_;
  // The host door of the daemon started next, when not the real one.
  std::shared_ptr<qv_platform::HostCalls> daemon_host_;
  // How long the daemon started next waits for a child to reach its program.
  server::ChildStartTiming child_start_timing_{};
  // How many sessions the daemon started next runs for one user at once.
  std::size_t max_sessions_per_uid_ = server::kMaxSessionsPerUid;
  // How many path lookups the daemon started next runs for one user at once.
  std::size_t path_lookups_per_uid_ = server::kPathLookupsPerUid;
  std::optional<PeerDaemon> daemon_;
};
}  // namespace qv_fs_snapshots_daemon::peer_testing
