// A path a peer names, whose lookup the peer can stall for as long as it
// likes (a directory of its own FUSE mount whose server never answers, a
// directory lock it holds along the way), or any later call on the place
// it leads to (its server answers the lookup, then holds what the daemon
// does there): only that request waits for it.
// Root's requests are answered meanwhile, and the request gets its usual
// answer once the lookup ends. A peer with more stalled lookups than its
// lane has room for waits behind its own, not root.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "handed_connection.hpp"
#include "held_lookup_mount.hpp"
#include "never_ready_interpose_host.hpp"
#include "peer_sockets.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/mount_records.hpp"
#include "qv_testkit/fake_tool.hpp"
#include "qv_testkit/held_request_mount.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

bool sent_whole(int connection, const std::string& frame) {
  return ::send(connection, frame.data(), frame.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(frame.size());
}

TEST_F(UnprivilegedPeerTest, AChrootWhoseLookupStallsHoldsOnlyItsOwnLaunch) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  start_daemon();
  const fs::path socket = daemon_->socket();
  const fs::path held = staging_ / "held";
  fs::create_directory(held);
  std::optional<HeldLookupMount> mount = HeldLookupMount::start(held);
  ASSERT_TRUE(mount) << "cannot mount FUSE at " << held;

  const qv_base::UniqueFd nobodys = handed_connection(kNobody, socket);
  ASSERT_TRUE(nobodys.valid()) << "nobody could not connect and hand over its connection";
  ASSERT_TRUE(sent_whole(nobodys.get(), request_frame(request::LaunchQuorvelFsSandbox{
                                            chrooted_launch(held / "sandbox-held")})));
  ASSERT_TRUE(mount->lookup_arrived(kPatience)) << daemon_->log();

  const qv_base::UniqueFd roots = connect_to(socket);
  ASSERT_TRUE(roots.valid());
  ASSERT_TRUE(sent_whole(roots.get(), request_frame(request::Ping{})));
  const bool ping_answered = readable_within(roots.get(), kPatience);
  EXPECT_TRUE(ping_answered) << "root's Ping waited for the peer's chroot lookup";
  EXPECT_FALSE(readable_within(nobodys.get(), std::chrono::milliseconds(0)))
      << "the launch was answered before its chroot was looked up";

  mount->release();
  if (ping_answered) {
    EXPECT_EQ(read_reply(roots.get()), reply_frame(types::success_reply()));
  }
  const std::string launch_reply = read_reply(nobodys.get());
  EXPECT_NE(launch_reply.find("invalid chroot path"), std::string::npos) << launch_reply;
}

// Where the stalled mounts of the table go, each under a name of its own;
// the daemon allows Btrfs paths below it, and the entry `entry/area`, which
// a mount at `entry` stalls.
struct StalledPlaces {
  fs::path rows;
  fs::path own;   // a directory of nobody's
  fs::path area;  // the fixture's allowed Btrfs area
};

struct StalledLookupRow {
  std::string_view what;
  std::string_view mounted_at;  // under StalledPlaces::rows
  // What the mount's server holds, and whose its root is: one of nobody's
  // passes every check, and the daemon goes on to work in it.
  qv_testkit::FuseRequest held;
  uid_t owner;
  // What the reply says once the server answers, where asking again
  // cannot give the same bytes (a new entry's name is unique); empty: the
  // reply to the same request asked again.
  std::string_view reply_holds;
  // The request, naming a path under the mount `held`.
  std::function<std::string(const fs::path& held, const StalledPlaces& at)> frame;
};

types::QuorvelFsInterposeMountRequest nobodys_interpose(const fs::path& repo) {
  return {.repo_root = text(repo.string()), .uid = kNobody, .gid = kNobody};
}

types::QuorvelFsFuseMountRequest nobodys_fuse(const fs::path& mount_point) {
  types::QuorvelFsFuseMountRequest mount;
  mount.mount_point = text(mount_point.string());
  mount.uid = kNobody;
  mount.gid = kNobody;
  return mount;
}

std::vector<StalledLookupRow> stalled_lookup_rows() {
  return {
      {"Btrfs clone source", "clone-source", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces& at) {
         return request_frame(request::CloneBtrfs{
             {text((held / "source").string()), text((at.area / "copy").string())}});
       }},
      {"Btrfs clone destination", "clone-destination", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces& at) {
         return request_frame(request::CloneBtrfs{
             {text((at.area / "source").string()), text((held / "copy").string())}});
       }},
      {"Btrfs snapshot source", "snapshot-source", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces& at) {
         return request_frame(request::SnapshotBtrfs{
             {text((held / "source").string()), text((at.area / "copy").string())}});
       }},
      {"Btrfs delete", "delete", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces&) {
         return request_frame(request::DeleteBtrfs{text((held / "subvolume").string())});
       }},
      {"Btrfs quota group", "qgroup", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces&) {
         return request_frame(request::QgroupShowBtrfs{text((held / "subvolume").string())});
       }},
      {"allowed Btrfs entry", "entry", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path&, const StalledPlaces& at) {
         return request_frame(request::QgroupShowBtrfs{text((at.area / "subvolume").string())});
       }},
      {"interpose repository root", "repository", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces&) {
         return request_frame(request::MountQuorvelFsInterpose{nobodys_interpose(held / "repo")});
       }},
      {"interpose runtime directory", "runtime", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces& at) {
         return request_frame(request::MountQuorvelFsInterposeWithHints{
             {nobodys_interpose(at.own / "repo"),
              {.socket_path = text((at.own / "sock" / "s.sock").string()),
               .runtime_dir = text((held / "run").string())}}});
       }},
      {"interpose socket directory", "socket", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces& at) {
         return request_frame(request::MountQuorvelFsInterposeWithHints{
             {nobodys_interpose(at.own / "repo"),
              {.socket_path = text((held / "sock" / "s.sock").string()),
               .runtime_dir = text((at.own / "run").string())}}});
       }},
      {"FUSE HostFs root", "host-fs-root", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces& at) {
         auto mount = nobodys_fuse(at.own / "mnt");
         mount.backstore = types::HostFsBackstore{{text((held / "store").string()), false}};
         return request_frame(request::MountQuorvelFsFuse{mount});
       }},
      {"FUSE mount point", "mount-point", qv_testkit::FuseRequest::lookup, 0, "",
       [](const fs::path& held, const StalledPlaces&) {
         return request_frame(request::MountQuorvelFsFuse{nobodys_fuse(held / "mnt")});
       }},
      // Places looked up at once, then worked in.
      {"interpose runtime directory, making the backstore", "runtime-made",
       qv_testkit::FuseRequest::mkdir, kNobody, "Read-only file system",
       [](const fs::path& held, const StalledPlaces& at) {
         return request_frame(request::MountQuorvelFsInterposeWithHints{
             {nobodys_interpose(at.own / "repo"),
              {.socket_path = text((at.own / "sock" / "s.sock").string()),
               .runtime_dir = text(held.string())}}});
       }},
      {"interpose socket directory, clearing a stale socket", "socket-cleared",
       qv_testkit::FuseRequest::lookup, kNobody, "",
       [](const fs::path& held, const StalledPlaces& at) {
         return request_frame(request::MountQuorvelFsInterposeWithHints{
             {nobodys_interpose(at.own / "repo"),
              {.socket_path = text((held / "file").string()),
               .runtime_dir = text((at.own / "run").string())}}});
       }},
      {"FUSE mount point, handed to its owner", "mount-point-handed",
       qv_testkit::FuseRequest::setattr, kNobody, "",
       [](const fs::path& held, const StalledPlaces&) {
         return request_frame(request::MountQuorvelFsFuse{nobodys_fuse(held)});
       }},
  };
}

TEST_F(UnprivilegedPeerTest, EveryPathAPeerNamesStallsOnlyItsOwnRequest) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  const StalledPlaces at{
      .rows = scratch_.path() / "stalled", .own = scratch_.path() / "nobodys", .area = btrfs_area_};
  for (const fs::path& dir : {at.rows, at.rows / "entry", at.own, at.own / "repo"})
    fs::create_directories(dir);
  give_tree(at.own, kNobody);
  start_daemon({(at.rows / "entry" / "area").string(), at.rows.string()});
  const fs::path socket = daemon_->socket();

  for (const StalledLookupRow& row : stalled_lookup_rows()) {
    SCOPED_TRACE(row.what);
    const fs::path held = at.rows / row.mounted_at;
    fs::create_directories(held);
    std::optional<qv_testkit::HeldRequestMount> mount =
        qv_testkit::HeldRequestMount::start(held, {.held = row.held,
                                                   .also_held = std::nullopt,
                                                   .owner = row.owner,
                                                   .access = qv_testkit::MountAccess::everyone});
    ASSERT_TRUE(mount) << "cannot mount FUSE at " << held;
    const std::string frame = row.frame(held, at);

    const qv_base::UniqueFd nobodys = handed_connection(kNobody, socket);
    ASSERT_TRUE(nobodys.valid()) << "nobody could not connect and hand over its connection";
    ASSERT_TRUE(sent_whole(nobodys.get(), frame));
    ASSERT_TRUE(mount->request_arrived(kPatience)) << daemon_->log();

    const qv_base::UniqueFd roots = connect_to(socket);
    ASSERT_TRUE(roots.valid());
    ASSERT_TRUE(sent_whole(roots.get(), request_frame(request::Ping{})));
    const bool ping_answered = readable_within(roots.get(), kPatience);
    EXPECT_TRUE(ping_answered) << "root's Ping waited for the peer's held request";
    EXPECT_FALSE(readable_within(nobodys.get(), std::chrono::milliseconds(0)))
        << "the request was answered before its path was looked up";

    mount->release();
    if (ping_answered) {
      EXPECT_EQ(read_reply(roots.get()), reply_frame(types::success_reply()));
    }
    const std::string stalled_reply = read_reply(nobodys.get());
    // The mount answers every request at once now: the same request asked
    // again gets the usual answer.
    if (row.reply_holds.empty()) {
      EXPECT_EQ(stalled_reply, as_nobody_send(frame)) << daemon_->log();
    } else {
      EXPECT_NE(stalled_reply.find(row.reply_holds), std::string::npos) << stalled_reply;
    }
    mount.reset();
  }
}

// When a FUSE host's mount point, held and checked long before, is looked
// up again in its parent: whether the host's mount is on it, and the
// mount to detach.
enum class FuseMountMoment : std::uint8_t { readiness, unmount };

TEST_F(UnprivilegedPeerTest, AFuseMountPointLookedUpAgainInAStalledParentHoldsOnlyItsOwnRequest) {
  QV_SKIP_UNLESS_FUSE();
  const fs::path gate = scratch_.path() / "host-gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const qv_testkit::ScopedEnv runtime("QUORVELFS_FUSE_RUNTIME_DIR",
                                      (scratch_.path() / "fuse-run").string());
  const qv_testkit::ScopedEnv host("QUORVELFS_FUSE_HOST_BIN", QV_TEST_FUSE_HOST);
  const qv_testkit::ScopedEnv gated("QV_TEST_FUSE_HOST_GATE", gate.string());
  // A host that leaves its mount behind when stopped: the daemon detaches it.
  const qv_testkit::ScopedEnv stubborn("QV_TEST_FUSE_HOST_MODE", "ignore-term");
  start_daemon();
  const fs::path socket = daemon_->socket();

  for (const FuseMountMoment moment : {FuseMountMoment::readiness, FuseMountMoment::unmount}) {
    const bool at_readiness = moment == FuseMountMoment::readiness;
    SCOPED_TRACE(at_readiness ? "readiness" : "unmount");
    // Nobody's server answers the mount point's lookup and checks, and
    // holds the lookups that follow once asked.
    const fs::path parent = scratch_.path() / (at_readiness ? "ready-parent" : "unmount-parent");
    fs::create_directories(parent);
    std::optional<qv_testkit::HeldRequestMount> mount =
        qv_testkit::HeldRequestMount::start(parent, {.held = qv_testkit::FuseRequest::lookup,
                                                     .also_held = std::nullopt,
                                                     .owner = kNobody,
                                                     .access = qv_testkit::MountAccess::everyone,
                                                     .from = qv_testkit::HoldFrom::asked});
    ASSERT_TRUE(mount) << "cannot mount FUSE at " << parent;
    auto request = nobodys_fuse(mount->directory());
    request.mount_timeout_ms = 120'000;  // the test's pauses are not the host's

    qv_base::UniqueFd stalled = handed_connection(kNobody, socket);
    ASSERT_TRUE(stalled.valid()) << "nobody could not connect and hand over its connection";
    ASSERT_TRUE(sent_whole(stalled.get(), request_frame(request::MountQuorvelFsFuse{request})));
    {
      // Opens once the host started, after the mount point was held and
      // handed to nobody; closed, it lets the host mount.
      const qv_base::UniqueFd host_gate(::open(gate.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(host_gate.valid()) << daemon_->log();
      if (at_readiness)
        mount->hold();
    }
    if (!at_readiness) {
      const types::Response mounted = reply_in(read_reply(stalled.get()));
      const auto* status = std::get_if<types::response::FuseStatus>(&mounted);
      ASSERT_NE(status, nullptr) << "reply " << mounted.index() << "\n" << daemon_->log();
      mount->hold();
      stalled = handed_connection(kNobody, socket);
      ASSERT_TRUE(stalled.valid());
      ASSERT_TRUE(sent_whole(stalled.get(), request_frame(request::UnmountQuorvelFsFuse{})));
    }
    ASSERT_TRUE(mount->request_arrived(kPatience)) << daemon_->log();

    const qv_base::UniqueFd roots = connect_to(socket);
    ASSERT_TRUE(roots.valid());
    ASSERT_TRUE(sent_whole(roots.get(), request_frame(request::Ping{})));
    const bool ping_answered = readable_within(roots.get(), kPatience);
    EXPECT_TRUE(ping_answered) << "root's Ping waited for the peer's held lookup";
    EXPECT_FALSE(readable_within(stalled.get(), std::chrono::milliseconds(0)))
        << "the request was answered before its mount point was looked up";

    mount->release();
    if (ping_answered) {
      EXPECT_EQ(read_reply(roots.get()), reply_frame(types::success_reply()));
    }
    const std::string stalled_reply = read_reply(stalled.get());
    if (at_readiness) {
      const types::Response mounted = reply_in(stalled_reply);
      const auto* status = std::get_if<types::response::FuseStatus>(&mounted);
      ASSERT_NE(status, nullptr) << "reply " << mounted.index() << "\n" << daemon_->log();
      EXPECT_EQ(status->value.state, types::supervisor_state::kRunning);
      EXPECT_EQ(as_nobody_send(request_frame(request::UnmountQuorvelFsFuse{})),
                reply_frame(types::success_reply()));
    } else {
      EXPECT_EQ(stalled_reply, reply_frame(types::success_reply())) << daemon_->log();
    }
    mount.reset();
  }
}

// An interpose mount whose runtime files the peer's own server holds waits
// alone: root's interpose mount and unmount meanwhile are answered.
TEST_F(UnprivilegedPeerTest, AStalledInterposePreparationHoldsNoOtherInterposeMountOrUnmount) {
  QV_SKIP_UNLESS_FUSE();
  const qv_testkit::ScopedEnv runtime("QUORVELFS_INTERPOSE_RUNTIME_DIR",
                                      (scratch_.path() / "interpose-run").string());
  const qv_testkit::ScopedEnv host("QUORVELFS_INTERPOSE_DAEMON_BIN", QV_TEST_INTERPOSE_HOST);
  const fs::path own = scratch_.path() / "nobodys";
  for (const fs::path& dir : {own / "repo", own / "sock", scratch_.path() / "roots-repo"})
    fs::create_directories(dir);
  give_tree(own, kNobody);
  start_daemon();
  const fs::path socket = daemon_->socket();

  // Nobody's runtime directory, where the daemon makes the backstore.
  const fs::path held = scratch_.path() / "held-runtime";
  fs::create_directories(held);
  std::optional<qv_testkit::HeldRequestMount> mount =
      qv_testkit::HeldRequestMount::start(held, {.held = qv_testkit::FuseRequest::mkdir,
                                                 .also_held = std::nullopt,
                                                 .owner = kNobody,
                                                 .access = qv_testkit::MountAccess::everyone});
  ASSERT_TRUE(mount) << "cannot mount FUSE at " << held;
  const qv_base::UniqueFd nobodys = handed_connection(kNobody, socket);
  ASSERT_TRUE(nobodys.valid()) << "nobody could not connect and hand over its connection";
  ASSERT_TRUE(
      sent_whole(nobodys.get(), request_frame(request::MountQuorvelFsInterposeWithHints{
                                    {nobodys_interpose(own / "repo"),
                                     {.socket_path = text((own / "sock" / "s.sock").string()),
                                      .runtime_dir = text(held.string())}}})));
  ASSERT_TRUE(mount->request_arrived(kPatience)) << daemon_->log();

  // Root's reply to `frame` on a connection of its own; nothing when none
  // came in time.
  const auto roots_reply = [&](const std::string& frame) -> std::optional<std::string> {
    const qv_base::UniqueFd roots = connect_to(socket);
    if (!roots.valid() || !sent_whole(roots.get(), frame) ||
        !readable_within(roots.get(), kPatience))
      return std::nullopt;
    return read_reply(roots.get());
  };
  const std::optional<std::string> mounted =
      roots_reply(request_frame(request::MountQuorvelFsInterpose{
          {.repo_root = text((scratch_.path() / "roots-repo").string()), .uid = 0, .gid = 0}}));
  ASSERT_TRUE(mounted) << "root's interpose mount waited for the peer's held preparation";
  const types::Response status = reply_in(*mounted);
  EXPECT_TRUE(std::holds_alternative<types::response::InterposeStatus>(status))
      << "reply " << status.index() << "\n"
      << daemon_->log();
  EXPECT_EQ(roots_reply(request_frame(request::UnmountQuorvelFsInterpose{})),
            reply_frame(types::success_reply()))
      << "root's interpose unmount waited for the peer's held preparation";
  EXPECT_FALSE(readable_within(nobodys.get(), std::chrono::milliseconds(0)))
      << "nobody's mount was answered before its runtime files were made";

  mount->release();
  const std::string stalled_reply = read_reply(nobodys.get());
  EXPECT_NE(stalled_reply.find("Read-only file system"), std::string::npos) << stalled_reply;
}

// The interpose host's socket, looked for in the peer's socket directory
// while the host starts: a look the peer's own server holds waits alone.
TEST_F(UnprivilegedPeerTest, AnInterposeSocketLookedForInAStalledDirectoryHoldsOnlyItsOwnMount) {
  QV_SKIP_UNLESS_FUSE();
  const fs::path own = scratch_.path() / "nobodys";
  const NeverReadyInterposeHost never_ready(scratch_.path() / "host-gate", own / "repo");
  ASSERT_EQ(never_ready.trouble(), "");
  give_tree(own, kNobody);
  start_daemon();
  const fs::path socket = daemon_->socket();

  // Nobody's server answers the socket directory's lookups until asked.
  const fs::path held = scratch_.path() / "held-socket";
  fs::create_directories(held);
  std::optional<qv_testkit::HeldRequestMount> mount =
      qv_testkit::HeldRequestMount::start(held, {.held = qv_testkit::FuseRequest::lookup,
                                                 .also_held = std::nullopt,
                                                 .owner = kNobody,
                                                 .access = qv_testkit::MountAccess::everyone,
                                                 .from = qv_testkit::HoldFrom::asked});
  ASSERT_TRUE(mount) << "cannot mount FUSE at " << held;
  auto interpose = nobodys_interpose(own / "repo");
  interpose.mount_timeout_ms = 10'000;
  const qv_base::UniqueFd nobodys = handed_connection(kNobody, socket);
  ASSERT_TRUE(nobodys.valid()) << "nobody could not connect and hand over its connection";
  ASSERT_TRUE(sent_whole(nobodys.get(), request_frame(request::MountQuorvelFsInterposeWithHints{
                                            {interpose,
                                             {.socket_path = text((held / "s.sock").string()),
                                              .runtime_dir = text((own / "run").string())}}})));
  {
    // Opens once the host started, after its places were prepared.
    const qv_base::UniqueFd host_gate = never_ready.gate_once_started();
    ASSERT_TRUE(host_gate.valid()) << daemon_->log();
    mount->hold();
  }
  ASSERT_TRUE(mount->request_arrived(kPatience)) << daemon_->log();

  const qv_base::UniqueFd roots = connect_to(socket);
  ASSERT_TRUE(roots.valid());
  ASSERT_TRUE(sent_whole(roots.get(), request_frame(request::Ping{})));
  const bool ping_answered = readable_within(roots.get(), kPatience);
  EXPECT_TRUE(ping_answered) << "root's Ping waited for the peer's held socket directory";

  mount->release();
  if (ping_answered) {
    EXPECT_EQ(read_reply(roots.get()), reply_frame(types::success_reply()));
  }
  // The host never binds: the mount ends in its readiness timeout.
  const types::Response reply = reply_in(read_reply(nobodys.get()));
  EXPECT_TRUE(std::holds_alternative<types::response::ErrorText>(reply))
      << "reply " << reply.index() << "\n"
      << daemon_->log();
}

TEST_F(UnprivilegedPeerTest, APeerPastItsLookupBoundWaitsBehindItsOwnLookups) {
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  path_lookups_per_uid_ = 1;
  const fs::path rows = scratch_.path() / "stalled";
  start_daemon({rows.string()});
  const fs::path socket = daemon_->socket();
  std::vector<HeldLookupMount> mounts;
  std::vector<std::string> frames;
  for (const char* name : {"first", "second"}) {
    fs::create_directories(rows / name);
    std::optional<HeldLookupMount> mount = HeldLookupMount::start(rows / name);
    ASSERT_TRUE(mount) << "cannot mount FUSE at " << rows / name;
    mounts.push_back(*std::move(mount));
    frames.push_back(
        request_frame(request::QgroupShowBtrfs{text((rows / name / "subvolume").string())}));
  }
  std::vector<qv_base::UniqueFd> nobodys;
  for (const std::string& frame : frames) {
    nobodys.push_back(handed_connection(kNobody, socket));
    ASSERT_TRUE(nobodys.back().valid());
    ASSERT_TRUE(sent_whole(nobodys.back().get(), frame));
    if (nobodys.size() == 1) {
      ASSERT_TRUE(mounts[0].lookup_arrived(kPatience)) << daemon_->log();
    }
  }

  // Root's own lookups have a lane of their own.
  const fs::path missing = btrfs_area_ / "missing";
  EXPECT_EQ(
      testing::BlockingClient(socket).exchange(request::DeleteBtrfs{text(missing.string())}),
      reply_frame(types::error_reply("Btrfs subvolume " + missing.string() + " does not exist")));
  EXPECT_FALSE(mounts[1].lookup_arrived(std::chrono::milliseconds(0)))
      << "nobody's second lookup started while its first stalled";

  mounts[0].release();
  EXPECT_TRUE(mounts[1].lookup_arrived(kPatience))
      << "nobody's second lookup did not start once its first ended\n"
      << daemon_->log();
  mounts[1].release();
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const std::string reply = read_reply(nobodys[index].get());
    EXPECT_EQ(reply, as_nobody_send(frames[index])) << "request " << index;
  }
}

// A FUSE mount point handed to its owner by the mount's supervisor, long
// after it was held, takes a place in the peer's lane: a peer whose server
// never answers the change of owner waits behind it, and leaves no thread
// beyond its lane's.
TEST_F(UnprivilegedPeerTest, AStalledHandOverOfAFuseMountPointTakesAPlaceInThePeersLane) {
  QV_SKIP_UNLESS_FUSE();
  path_lookups_per_uid_ = 1;
  const fs::path rows = scratch_.path() / "stalled";
  start_daemon({rows.string()});
  const fs::path socket = daemon_->socket();
  const fs::path handed = rows / "handed";
  const fs::path second = rows / "second";
  for (const fs::path& dir : {handed, second})
    fs::create_directories(dir);
  std::optional<qv_testkit::HeldRequestMount> mount_point =
      qv_testkit::HeldRequestMount::start(handed, {.held = qv_testkit::FuseRequest::setattr,
                                                   .also_held = std::nullopt,
                                                   .owner = kNobody,
                                                   .access = qv_testkit::MountAccess::everyone});
  ASSERT_TRUE(mount_point) << "cannot mount FUSE at " << handed;
  std::optional<HeldLookupMount> lookups = HeldLookupMount::start(second);
  ASSERT_TRUE(lookups) << "cannot mount FUSE at " << second;

  const qv_base::UniqueFd mounting = handed_connection(kNobody, socket);
  ASSERT_TRUE(mounting.valid());
  ASSERT_TRUE(
      sent_whole(mounting.get(), request_frame(request::MountQuorvelFsFuse{nobodys_fuse(handed)})));
  ASSERT_TRUE(mount_point->request_arrived(kPatience)) << daemon_->log();

  const std::string frame =
      request_frame(request::QgroupShowBtrfs{text((second / "subvolume").string())});
  const qv_base::UniqueFd looking = handed_connection(kNobody, socket);
  ASSERT_TRUE(looking.valid());
  ASSERT_TRUE(sent_whole(looking.get(), frame));
  // Root's own lookups have a lane of their own.
  const fs::path missing = btrfs_area_ / "missing";
  EXPECT_EQ(
      testing::BlockingClient(socket).exchange(request::DeleteBtrfs{text(missing.string())}),
      reply_frame(types::error_reply("Btrfs subvolume " + missing.string() + " does not exist")));
  EXPECT_FALSE(lookups->lookup_arrived(std::chrono::milliseconds(0)))
      << "nobody's lookup started while its mount point's hand-over stalled";

  mount_point->release();
  EXPECT_TRUE(lookups->lookup_arrived(kPatience))
      << "nobody's lookup did not start once the hand-over ended\n"
      << daemon_->log();
  lookups->release();
  EXPECT_EQ(read_reply(looking.get()), as_nobody_send(frame));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing