// The places a FUSE or interpose host was handed, as a peer running as
// nobody swaps their names while the host waits at a gate between its start
// and its first use of them: the host uses every place as it was checked,
// and a mount waiting its turn works in the places checked when it asked.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "peer_host_places.hpp"
#include "qv_testkit/forked_call.hpp"
#include "qv_testkit/pipe.hpp"

namespace qv_fs_snapshots_daemon::peer_testing::host_places {
namespace {

// The daemon's interpose and FUSE hosts, each stopped at a gate between its
// start and its first use of the places it was handed, so a peer can swap
// those places' names in between.
class PeerHeldPlacesTest : public PeerFuseHostTest {
 protected:
  void SetUp() override {
    PeerFuseHostTest::SetUp();
    if (IsSkipped())
      return;
    for (const fs::path& gate : {interpose_gate_, fuse_gate_})
      ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    interpose_gate_writer_ = qv_base::UniqueFd(::open(interpose_gate_.c_str(), O_RDWR | O_CLOEXEC));
    fuse_gate_writer_ = qv_base::UniqueFd(::open(fuse_gate_.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(interpose_gate_writer_.valid() && fuse_gate_writer_.valid());
    // FUSE hosts serve on: only a row that removes the marker has its first
    // host exit once it is ready, so that the daemon restarts it.
    qv_testkit::write_file(fuse_exit_marker_, "");
  }

  // The FUSE host's status once `done` holds of it, or the last status seen
  // when the daemon's runtime directory stays still for kPatience.
  types::QuorvelFsFuseStatusData fuse_status_once(
      const std::function<bool(const types::QuorvelFsFuseStatusData&)>& done) {
    const qv_base::UniqueFd events(::inotify_init1(IN_CLOEXEC));
    EXPECT_GE(::inotify_add_watch(events.get(), runtime_.c_str(),
                                  IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE),
              0);
    for (;;) {
      const types::Response reply =
          reply_in(as_nobody_send(request_frame(request::StatusQuorvelFsFuse{})));
      const auto* status = std::get_if<types::response::FuseStatus>(&reply);
      if (status == nullptr)
        return {};
      if (done(status->value) || !readable_within(events.get(), kPatience))
        return status->value;
      alignas(inotify_event) char drained[4096];
      (void)::read(events.get(), drained, sizeof drained);
    }
  }

  const fs::path interpose_gate_ = scratch_.path() / "interpose-gate";
  const fs::path fuse_gate_ = scratch_.path() / "fuse-gate";
  const fs::path interpose_report_ = scratch_.path() / "interpose-report";
  const qv_testkit::ScopedEnv interpose_host_{"QUORVELFS_INTERPOSE_DAEMON_BIN",
                                              QV_TEST_INTERPOSE_HOST};
  const qv_testkit::ScopedEnv interpose_gated_{"QV_TEST_INTERPOSE_HOST_GATE",
                                               interpose_gate_.string()};
  const qv_testkit::ScopedEnv interpose_reported_{"QV_TEST_INTERPOSE_HOST_REPORT",
                                                  interpose_report_.string()};
  const qv_testkit::ScopedEnv fuse_gated_{"QV_TEST_FUSE_HOST_GATE", fuse_gate_.string()};
  const fs::path fuse_exit_marker_ = scratch_.path() / "fuse-host-exited-once";
  const qv_testkit::ScopedEnv fuse_exits_once_{"QV_TEST_FUSE_HOST_MODE", "exit-once"};
  const qv_testkit::ScopedEnv fuse_exit_marked_{"QV_TEST_FUSE_HOST_MARKER",
                                                fuse_exit_marker_.string()};
  qv_base::UniqueFd interpose_gate_writer_;
  qv_base::UniqueFd fuse_gate_writer_;
};

TEST_F(PeerHeldPlacesTest, AHostUsesEveryPlaceAsItWasCheckedWhateverThePeerSwapsInItsName) {
  start_daemon();
  fs::create_directories(runtime_);  // watched for the FUSE host's start
  // Root's: a directory only root may enter, with a file no peer may see.
  const fs::path roots_private = scratch_.path() / "roots-private";
  fs::create_directories(roots_private);
  fs::permissions(roots_private, fs::perms(0700));
  qv_testkit::write_file(roots_private / "secret", "root's");
  const fs::path home = home_of_nobody(scratch_.path());

  // How the peer puts root's directory in the place of its own `name`.
  struct Swap {
    std::string_view how;
    std::function<int(const fs::path& name)> swap;  // run as nobody
  };
  const Swap moved_aside_for_a_link{"moved aside for a link", [&](const fs::path& name) {
                                      const fs::path aside = name.string() + "-moved";
                                      return ::rename(name.c_str(), aside.c_str()) == 0
                                                 ? ::symlink(roots_private.c_str(), name.c_str())
                                                 : -1;
                                    }};
  const Swap exchanged_with_a_link{
      "exchanged with a link in one step", [&](const fs::path& name) {
        const fs::path link = name.string() + "-link";
        if (::symlink(roots_private.c_str(), link.c_str()) != 0)
          return -1;
        return static_cast<int>(
            ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE));
      }};
  // A directory of the peer's own in its place: one the peer may name.
  const Swap moved_aside_for_a_new_directory{
      "moved aside for a new directory of the peer's", [](const fs::path& name) {
        const fs::path aside = name.string() + "-moved";
        return ::rename(name.c_str(), aside.c_str()) == 0 ? ::mkdir(name.c_str(), 0755) : -1;
      }};
  // The runtime directory moved aside for one of the peer's where the
  // backstore's name leads to root's directory.
  const Swap backstore_made_a_link{
      "its backstore's name made a link", [&](const fs::path& name) {
        std::string backstore;
        for (const std::string& entry : names_in(name)) {
          if (entry.starts_with("backstore-"))
            backstore = entry;
        }
        const fs::path aside = name.string() + "-moved";
        if (backstore.empty() || ::rename(name.c_str(), aside.c_str()) != 0 ||
            ::mkdir(name.c_str(), 0755) != 0)
          return -1;
        return ::symlink(roots_private.c_str(), (name / backstore).c_str());
      }};

  enum class Host : std::uint8_t { interpose, fuse };
  struct Row {
    std::string_view field;
    Host host;
    std::string_view swapped;  // which of the row's directories is swapped
    Swap swap;
    std::string_view name_tail = "";  // ends the name of the row's directory
    // The FUSE host exits once it is ready, and the daemon starts another:
    // that one must mount on the directory first checked, not on what the
    // name leads to now.
    bool restarted = false;
  };
  const Row rows[] = {
      {"interpose repo_root", Host::interpose, "repo", moved_aside_for_a_link},
      {"interpose repo_root", Host::interpose, "repo", exchanged_with_a_link},
      {"interpose repo_root", Host::interpose, "repo", moved_aside_for_a_link,
       "\nlower-dir: secret"},
      {"interpose runtime_dir (the backstore's parent)", Host::interpose, "run",
       backstore_made_a_link},
      {"interpose socket_path's directory", Host::interpose, "sock", moved_aside_for_a_link},
      {"interpose socket_path's directory", Host::interpose, "sock", exchanged_with_a_link},
      {"FUSE HostFs backstore root", Host::fuse, "store", moved_aside_for_a_link},
      {"FUSE HostFs backstore root", Host::fuse, "store", exchanged_with_a_link},
      {"FUSE mount_point", Host::fuse, "mnt", exchanged_with_a_link},
      {"FUSE mount_point, at the host's restart", Host::fuse, "mnt",
       moved_aside_for_a_new_directory, "", /*restarted=*/true},
  };
  const DetachedAtExit leftovers({roots_private});
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.field) + ", " + std::string(row.swap.how) +
                 (row.name_tail.empty() ? "" : ", a name with a newline"));
    const fs::path place = home / ("row-" + std::to_string(index++) + std::string(row.name_tail));
    const DetachedAtExit row_leftovers({place / "mnt", place / "mnt-moved"});
    if (row.restarted)
      fs::remove(fuse_exit_marker_);
    ASSERT_EQ(as_nobody([&] {
                for (const char* dir : {"", "repo", "run", "sock", "store", "mnt"}) {
                  if (::mkdir((place / dir).c_str(), 0755) != 0)
                    return outcome(-1);
                }
                for (const char* dir : {"repo", "store"}) {
                  const qv_base::UniqueFd file(::creat((place / dir / "peer-file").c_str(), 0644));
                  if (!file.valid())
                    return outcome(-1);
                }
                return outcome(0);
              }),
              "ok");
    std::string frame;
    fs::path started_in;
    std::string started;
    if (row.host == Host::interpose) {
      frame = request_frame(request::MountQuorvelFsInterposeWithHints{
          {{.repo_root = text((place / "repo").string()),
            .uid = kNobody,
            .gid = kNobody,
            .mount_timeout_ms = 20000},
           {.socket_path = text((place / "sock" / "s.sock").string()),
            .runtime_dir = text((place / "run").string())}}});
      started_in = place / "run";
      started = "quorvelfs-daemon.pid";
    } else {
      auto mount = fuse_mount_at(place / "mnt", kNobody, 20000);
      mount.backstore = types::HostFsBackstore{{text((place / "store").string()), false}};
      frame = request_frame(request::MountQuorvelFsFuse{mount});
      started_in = runtime_;
      started = "quorvelfs-fuse-host.pid";
    }
    const fs::path socket = daemon_->socket();
    qv_testkit::ForkedCall mounting(
        [&] { return drop_to_nobody() ? round_trip(socket, frame) : std::string("<not nobody>"); });
    // The host has started and waits at its gate: the places are checked.
    ASSERT_TRUE(appears_within_patience(started_in, started));
    EXPECT_EQ(as_nobody([&] { return outcome(row.swap.swap(place / row.swapped)); }), "ok");
    const int gate =
        row.host == Host::interpose ? interpose_gate_writer_.get() : fuse_gate_writer_.get();
    // One pass for each host the row starts.
    const std::string_view passes = row.restarted ? "gg" : "g";
    ASSERT_EQ(::write(gate, passes.data(), passes.size()), static_cast<ssize_t>(passes.size()));
    const std::string answer = mounting.result();
    const types::Response reply = reply_in(answer);

    if (row.host == Host::interpose) {
      EXPECT_TRUE(std::holds_alternative<types::response::InterposeStatus>(reply))
          << error_text_of(reply) << "\n"
          << daemon_->log();
      const std::string seen = qv_testkit::read_file(interpose_report_);
      EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
      EXPECT_NE(seen.find("lower-dir: host-starts peer-file\nbackstore-root:\n"), std::string::npos)
          << seen;
      EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
                reply_frame(types::success_reply()));
      fs::remove(interpose_report_);
    } else {
      EXPECT_EQ(fuse_status_or_error(answer), "mounted");
      if (row.restarted) {
        const auto restarted = fuse_status_once([](const types::QuorvelFsFuseStatusData& status) {
          return status.restart_count >= 1 && status.state == types::supervisor_state::kRunning;
        });
        EXPECT_EQ(restarted.restart_count, 1U) << daemon_->log();
        EXPECT_EQ(int{restarted.state}, int{types::supervisor_state::kRunning})
            << std::string(restarted.last_error.begin(), restarted.last_error.end());
        EXPECT_TRUE(is_mounted_on(place / "mnt-moved")) << "the directory first checked";
        EXPECT_FALSE(is_mounted_on(place / "mnt")) << "the peer's swapped-in directory";
      }
      const std::string seen = qv_testkit::read_file(runtime_ / "quorvelfs-fuse-host.log");
      EXPECT_EQ(seen.find("secret"), std::string::npos) << seen;
      EXPECT_NE(seen.find("store: peer-file"), std::string::npos) << seen;
      EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsFuse{})),
                reply_frame(types::success_reply()));
    }
    // Nothing of the host's was left in root's directory either, not even
    // after the clean-up.
    EXPECT_EQ(names_in(roots_private), std::set<std::string>{"secret"});
  }
}

// A mount that waits its turn behind another works in the runtime directory
// checked when it was asked for: the peer moves that directory aside for a
// new one of its own while the first host waits at its gate, and the second
// session still puts its files in the one first checked.
TEST_F(PeerHeldPlacesTest, AMountWaitingItsTurnWorksInTheRuntimeDirectoryCheckedWhenItWasAsked) {
  start_daemon();
  const fs::path home = home_of_nobody(scratch_.path());
  ASSERT_EQ(
      as_nobody([&] {
        for (const char* dir : {"first", "first/repo", "first/run", "second", "second/repo"}) {
          if (::mkdir((home / dir).c_str(), 0755) != 0)
            return outcome(-1);
        }
        return outcome(0);
      }),
      "ok");
  const auto mount_frame = [&](const fs::path& place) {
    return request_frame(request::MountQuorvelFsInterposeWithHints{
        {{.repo_root = text((place / "repo").string()),
          .uid = kNobody,
          .gid = kNobody,
          // Longer than the test waits for the second runtime directory: a
          // first mount timing out would let the second take its turn.
          .mount_timeout_ms = 120000},
         {.socket_path = {}, .runtime_dir = text((place / "run").string())}}});
  };
  const fs::path socket = daemon_->socket();
  const auto mounting = [&](const fs::path& place) {
    return [&socket, frame = mount_frame(place)] {
      return drop_to_nobody() ? round_trip(socket, frame) : std::string("<not nobody>");
    };
  };
  qv_testkit::ForkedCall first(mounting(home / "first"));
  ASSERT_TRUE(appears_within_patience(home / "first/run", "quorvelfs-daemon.pid"));
  qv_testkit::ForkedCall second(mounting(home / "second"));
  // The daemon makes the second runtime directory once it has checked the
  // request, while the first mount still holds the manager.
  ASSERT_TRUE(appears_within_patience(home / "second", "run")) << daemon_->log();
  EXPECT_EQ(as_nobody([&] {
              return outcome(
                  ::rename((home / "second/run").c_str(), (home / "second/run-moved").c_str()) == 0
                      ? ::mkdir((home / "second/run").c_str(), 0755)
                      : -1);
            }),
            "ok");
  // One pass for each host.
  ASSERT_EQ(::write(interpose_gate_writer_.get(), "gg", 2), 2);
  for (qv_testkit::ForkedCall* call : {&first, &second}) {
    const types::Response reply = reply_in(call->result());
    EXPECT_TRUE(std::holds_alternative<types::response::InterposeStatus>(reply))
        << error_text_of(reply) << "\n"
        << daemon_->log();
  }
  const std::set<std::string> moved = names_in(home / "second/run-moved");
  EXPECT_TRUE(moved.contains("quorvelfs-daemon.pid")) << "the directory checked";
  EXPECT_TRUE(moved.contains("quorvelfs.sock"));
  EXPECT_EQ(names_in(home / "second/run"), std::set<std::string>{}) << "the peer's new directory";
  EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::success_reply()));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::host_places
