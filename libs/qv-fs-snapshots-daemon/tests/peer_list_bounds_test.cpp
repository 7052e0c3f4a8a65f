// Every list a peer may send, sent as nobody past its bounds: refused by its
// count or its bytes as they lie in the request, before it is decoded, while
// root is served; a list at its bounds is judged as it always was.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "peer_launch_requests.hpp"
#include "peer_sockets.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/client.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"
#include "qv_testkit/pipe.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing {
namespace {

namespace fs = std::filesystem;
using Launch = types::MacosLaunchRequest;

// A renewal of `names` names of `bytes` bytes each, under a lease nobody
// could hold: what passes the bounds is refused as before, by its names.
std::string renewal_frame(std::size_t names, std::size_t bytes) {
  return request_frame(request::RenewZfsLease{
      {.targets = std::vector<types::ByteString>(names, text(std::string(bytes, 'n'))),
       .identity = {.owner = text("nobody"),
                    .branch = text("main"),
                    .lease_id = text("lease-1"),
                    .lease_expires_epoch = 1893456000,  // 2030-01-01
                    .lifecycle = text(types::kEphemeralWorkspaceLifecycle)}}});
}

// A launch of /bin/true whose list `member` holds `paths` paths of `bytes`
// bytes each.
std::string launch_listing(std::vector<types::ByteString> Launch::*member, std::size_t paths,
                           std::size_t bytes) {
  auto launch = plain_launch({"/bin/true"});
  launch.*member = std::vector<types::ByteString>(paths, text(std::string(bytes, 'p')));
  return request_frame(request::LaunchQuorvelFsSandbox{std::move(launch)});
}

// The highest resident size the daemon `pid` reached, in bytes.
std::size_t peak_resident_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:"))
      return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(UnprivilegedPeerTest, EveryListAPeerSendsIsBoundedByItsCountAndBytes) {
  start_daemon({}, "info");
  struct LaunchList {
    std::string_view name;
    std::vector<types::ByteString> Launch::*member;
  };
  const LaunchList launch_lists[] = {
      {"allow_read", &Launch::allow_read},
      {"allow_write", &Launch::allow_write},
      {"allow_exec", &Launch::allow_exec},
      {"deny_read", &Launch::deny_read},
      {"allow_unix_sockets", &Launch::allow_unix_sockets},
      {"mmap_exec_allowlist", &Launch::mmap_exec_allowlist},
  };
  // What the reply holds: a refusal's text, or a whole reply frame.
  struct Row {
    std::string name;
    std::string frame;
    std::string reply_holds;
  };
  std::vector<Row> rows;
  for (const LaunchList& list : launch_lists) {
    const std::string subject = "LaunchQuorvelFsSandbox refused: " + std::string(list.name);
    rows.push_back({subject + ": 4,097 empty paths", launch_listing(list.member, 4097, 0),
                    subject + " of 4097 paths exceeds 4096 paths"});
    rows.push_back({subject + ": 2 paths of 131,073 bytes", launch_listing(list.member, 2, 131073),
                    subject + " of 262146 bytes exceeds 262144 bytes"});
    // 4,096 paths of 64 bytes: 262,144 bytes, both bounds met exactly.
    rows.push_back(
        {subject + ": at both bounds", launch_listing(list.member, 4096, 64), kLaunched});
  }
  rows.push_back({"RenewZfsLease: 5 empty names", renewal_frame(5, 0),
                  "RenewZfsLease refused: targets of 5 names exceeds 4 names"});
  rows.push_back({"RenewZfsLease: 2 names of 511 bytes", renewal_frame(2, 511),
                  "RenewZfsLease refused: targets of 1022 bytes exceeds 1020 bytes"});
  // Four names of 255 bytes: the longest a ZFS name may be, as many as
  // the bound takes. Judged by its names, as before the bound.
  rows.push_back({"RenewZfsLease: at both bounds", renewal_frame(4, 255),
                  "ZFS dataset '" + std::string(255, 'n') + "' is not within any allowed dataset"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(as_nobody_send(row.frame), ::testing::HasSubstr(row.reply_holds));
  }
}

// One byte across `pipe`, from the side of its write end.
void signal_across(const qv_testkit::Pipe& pipe) {
  const char byte = 1;
  (void)::write(pipe.write_end.get(), &byte, 1);
}

// Whether a byte came across `pipe` within a minute; a side that died never
// sends it.
bool signalled_across(const qv_testkit::Pipe& pipe) {
  pollfd ready{.fd = pipe.read_end.get(), .events = POLLIN, .revents = 0};
  char byte = 0;
  return ::poll(&ready, 1, 60'000) == 1 && ::read(pipe.read_end.get(), &byte, 1) == 1;
}

// Renewals of four million empty names (16 MiB frames), four at once, the
// first held unfinished: root's Ping is answered while it is being read and
// once its last byte came, each is refused by its count, and none of their
// names is made.
TEST_F(UnprivilegedPeerTest, RootIsAnsweredWhileAPeerSendsHugeRenewals) {
  start_daemon({}, "info");
  const fs::path socket = daemon_->socket();
  const std::string ping_answer = reply_frame(types::success_reply());
  ASSERT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}), ping_answer);
  const std::size_t before = peak_resident_of(daemon_->pid());
  const std::string frame = renewal_frame(4'000'000, 0);
  const std::string refusal = reply_frame(
      types::error_reply("RenewZfsLease refused: targets of 4000000 names exceeds 4 names"));
  constexpr std::size_t kOthers = 3;
  // The peer tells root when to ask, and waits for root's answer.
  const qv_testkit::Pipe peer_to_root = qv_testkit::make_pipe();
  const qv_testkit::Pipe root_to_peer = qv_testkit::make_pipe();

  std::string seen;
  std::thread peer([&] {
    seen = as_nobody([&] {
      std::string outcome;
      const qv_base::UniqueFd held = connect_to(socket);
      (void)::send(held.get(), frame.data(), frame.size() - 1, MSG_NOSIGNAL);
      if (!all_read(held.get(), std::chrono::seconds(60)))
        outcome += "<the held frame was not read>";
      signal_across(peer_to_root);
      if (!signalled_across(root_to_peer))
        outcome += "<root was not answered while the body was held>";
      std::vector<qv_base::UniqueFd> others;
      for (std::size_t index = 0; index < kOthers; ++index)
        others.push_back(connect_to(socket));
      std::vector<std::thread> senders;
      for (const qv_base::UniqueFd& other : others)
        senders.emplace_back([&frame, fd = other.get()] {
          (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        });
      (void)::send(held.get(), frame.data() + frame.size() - 1, 1, MSG_NOSIGNAL);
      signal_across(peer_to_root);
      outcome += read_reply(held.get()) == refusal ? "r" : "?";
      for (std::thread& sender : senders)
        sender.join();
      for (const qv_base::UniqueFd& other : others)
        outcome += read_reply(other.get()) == refusal ? "r" : "?";
      return outcome;
    });
  });
  // While the held body is unfinished, then while it and the others are
  // judged.
  for (std::string_view moment : {"while a body is held", "while the bodies are judged"}) {
    SCOPED_TRACE(moment);
    if (!signalled_across(peer_to_root))
      break;
    EXPECT_EQ(testing::BlockingClient(socket).exchange(request::Ping{}), ping_answer);
    signal_across(root_to_peer);
  }
  peer.join();
  EXPECT_EQ(seen, std::string(1 + kOthers, 'r'));
  // Two bodies of 16 MiB at a time are the peer's share; four million
  // names made would be hundreds of MiB.
  const std::size_t peak = peak_resident_of(daemon_->pid());
  RecordProperty("peak_growth_bytes", std::to_string(peak - std::min(peak, before)));
  EXPECT_LE(peak, before + (std::size_t{128} << 20))
      << "peak before " << before << " bytes, after " << peak << " bytes";
}

// A Btrfs request naming a path of `bytes` bytes, made of one-letter
// directory names under `base`, in each place a Btrfs request names one.
struct LongBtrfsPathRow {
  std::string_view place;
  std::function<std::string(const std::string& path, const fs::path& base)> frame;
};

const std::array kLongBtrfsPathRows{
    LongBtrfsPathRow{
        "CloneBtrfs source",
        [](const std::string& path, const fs::path& base) {
          return request_frame(request::CloneBtrfs{{text(path), text((base / "copy").string())}});
        }},
    LongBtrfsPathRow{
        "CloneBtrfs destination",
        [](const std::string& path, const fs::path& base) {
          return request_frame(request::CloneBtrfs{{text((base / "source").string()), text(path)}});
        }},
    LongBtrfsPathRow{"SnapshotBtrfs source",
                     [](const std::string& path, const fs::path& base) {
                       return request_frame(
                           request::SnapshotBtrfs{{text(path), text((base / "copy").string())}});
                     }},
    LongBtrfsPathRow{"DeleteBtrfs",
                     [](const std::string& path, const fs::path&) {
                       return request_frame(request::DeleteBtrfs{text(path)});
                     }},
    LongBtrfsPathRow{"QgroupShowBtrfs",
                     [](const std::string& path, const fs::path&) {
                       return request_frame(request::QgroupShowBtrfs{text(path)});
                     }},
};

// A path longer than any the system takes is refused by its length before
// it is resolved: resolving it a name at a time would parse the rest again
// for each of its names, hours of a lookup thread for a path of megabytes.
TEST_F(UnprivilegedPeerTest, ABtrfsPathLongerThanTheSystemTakesIsRefusedByItsLength) {
  start_daemon({}, "info");
  const fs::path& base = btrfs_area_;
  std::string path = base.string();
  while (path.size() < 1024 * 1024)
    path += "/x";
  const std::string refusal =
      reply_frame(types::error_reply("Btrfs path '" + path.substr(0, 64) + "...' of " +
                                     std::to_string(path.size()) + " bytes exceeds 4095 bytes"));
  for (const LongBtrfsPathRow& row : kLongBtrfsPathRows) {
    SCOPED_TRACE(row.place);
    EXPECT_EQ(as_nobody_send(row.frame(path, base)), refusal);
  }
  // At the limit a path is judged as it always was.
  std::string longest = base.string();
  while (longest.size() < 4095)
    longest += longest.size() + 2 <= 4095 ? "/y" : "y";
  EXPECT_EQ(as_nobody_send(request_frame(request::DeleteBtrfs{text(longest)})),
            reply_frame(types::error_reply("Btrfs subvolume " + longest + " does not exist")));
}

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing
