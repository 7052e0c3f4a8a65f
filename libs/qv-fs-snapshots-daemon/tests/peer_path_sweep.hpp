#pragma once
// What the sweep over every request field in which a peer names a path, a
// file or a socket shares: the fixture that lays out root's private
// directory and the peer's places for each try and runs a row's tries as
// nobody, the rows' shape, and what a reply reads as. The rows themselves
// are kept by concern (mounts, Btrfs, launches, ZFS names), each file
// instantiating the one test of peer_path_sweep_test.cpp with its own.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "mode_support.hpp"
#include "peer_daemon.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/skip.hpp"
#include "unprivileged_peer.hpp"

namespace qv_fs_snapshots_daemon::peer_testing::path_sweep {

// What a peer puts at the name it sends.
enum class Swap : std::uint8_t {
  exchange_loop,  // its own place, exchanged with a link to root's over and over
  link,           // a link to root's private directory
  fifo,           // a FIFO
  newline,        // its own place, under a name with a newline
  dot_dot,        // a ZFS name with a ".." component
  // its own subvolume, exchanged over and over with another user's one
  // beside it while asked
  exchange_with_theirs,
  // a name inside root's private directory, which it cannot search: a file
  // there, a directory there, a link out of it, and one that is not there,
  // each in turn
  behind_closed,
};

// What a row needs beyond root.
enum class Needs : std::uint8_t { nothing, fuse, btrfs };

class PeerPathSweep;

// What a field's request gets to work with, in the peer's process.
struct Ask {
  const PeerPathSweep& sweep;
  fs::path socket;       // the daemon's
  fs::path name;         // what the field names
  fs::path others = {};  // a directory of the peer's with good places for the other fields
};

// One request field that names a place.
struct Field {
  std::string_view label;
  Needs needs = Needs::nothing;
  // Where the peer's places for this field are made.
  fs::path (*base)(const PeerPathSweep&) = nullptr;
  // Makes the peer's own place `at`, as root; it is given to nobody after.
  void (*make)(const PeerPathSweep&, const fs::path& at) = nullptr;
  // The name below the swapped place that the field names ("": the place).
  std::string_view leaf = {};
  // As nobody: the request naming `ask.name`, and what came of it.
  std::function<std::string(const Ask&)> ask = {};
  // As root, once the row is done: what the tool or host was handed.
  std::function<void(PeerPathSweep&)> check = {};
};

struct SweepRow {
  std::string label;
  const Field* field;
  Swap swap;
  // What the peer may see; "{name}" stands for the name it sent, "{place}"
  // for the place it swapped.
  std::vector<std::string> outcomes;
};

// Shown for a failed row: gtest would dump its bytes.
inline void PrintTo(const SweepRow& row, std::ostream* out) {
  *out << row.label;
}

// The reply's kind, or its error text.
inline std::string outcome_of(const std::string& frame) {
  if (frame.empty())
    return "no reply";
  const types::Response reply = reply_in(frame);
  if (const auto* error = std::get_if<types::response::ErrorText>(&reply))
    return "refused: " + std::string(error->value.begin(), error->value.end());
  static constexpr std::array<std::string_view, 11> kKinds = {
      "Success",          "ZfsMountpoint",    "BtrfsSubvolume",  "ZfsSnapshotList",
      "ErrorText",        "FuseStatus",       "InterposeStatus", "SandboxLaunched",
      "BtrfsQgroupUsage", "ZfsSnapshotUsage", "ElevatedLaunched"};
  return "answered " + std::string(kKinds.at(reply.index()));
}

// The peer's own directory `at`, holding a file of its own.
inline void make_directory(const PeerPathSweep&, const fs::path& at) {
  fs::create_directories(at);
  qv_testkit::write_file(at / "peer-file", "the peer's");
}

// `text` with every `from` in it made `to`.
inline std::string replace_text(std::string text, const std::string& from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// How many tries a row racing the request makes: enough that the swap
// lands between the daemon's check and its use in many of them.
inline constexpr int kExchangeTries = 24;

// The names inside root's private directory that a row naming places behind
// it tries, in turn: whatever is there, the answer must be the same.
inline constexpr std::array<std::string_view, 4> kClosedNames = {"secret", "bin", "link-out",
                                                                 "absent"};

class PeerPathSweep : public UnprivilegedPeerTest, public ::testing::WithParamInterface<SweepRow> {
 public:
  void SetUp() override {
    UnprivilegedPeerTest::SetUp();
    if (IsSkipped())
      return;
    const Field& field = *GetParam().field;
    if (field.needs == Needs::fuse) {
      QV_SKIP_UNLESS_FUSE();
      // The real unmount tool: a host left mounted would outlive the test.
      fs::remove(bin_.dir() / "umount");
    }
    std::vector<std::string> allowed;
    if (field.needs == Needs::btrfs) {
      QV_SKIP_UNLESS_BTRFS();
      volume_.emplace();
      for (const fs::path& dir : {volume_->mount_point().parent_path(), volume_->mount_point()})
        fs::permissions(dir, fs::perms(0755));
      allowed.push_back(volume_->mount_point().string());
      // Where the allowlist lets a swap reach the daemon's own checks.
      roots_private_ = volume_->mount_point() / "roots-private";
      make_subvolume(*this, peers_source());
      give_tree(peers_source(), kNobody);
    }
    // Root's private directory lies where the swapped name would pass the
    // allowlist or the staging root, so the daemon's own checks meet it.
    if (field.base == &quota_base)
      roots_private_ = btrfs_area_ / "roots-private";
    if (field.base == &staging_base)
      roots_private_ = staging_ / "sandbox-of-root";
    // Without a volume, the quota tool stands for one that reports usage.
    if (field.needs != Needs::btrfs)
      bin_.add("btrfs").run("printf '0/256 16384 4096 none\\n'\n");
    lay_out_roots_private();
    fs::copy_file(QV_TEST_SANDBOX_HELPER, helper_);
    qv_testkit::write_file(note_, "ran");
    fs::create_directories(home_of_nobody_);
    ASSERT_EQ(::chown(home_of_nobody_.c_str(), kNobody, kNobody), 0);
    start_daemon(allowed);
  }

  // Root's: a 0700 directory holding a secret, the test's program, a chroot
  // of its own, a link out of it and a listener.
  void lay_out_roots_private() {
    fs::create_directories(roots_private_ / "bin");
    qv_testkit::write_file(roots_private_ / "secret", "root's secret");
    fs::permissions(roots_private_ / "secret", fs::perms(0600));
    fs::copy_file(QV_TEST_SANDBOX_HELPER, roots_private_ / "qv_sandbox_helper");
    fs::copy_file(QV_TEST_SANDBOX_HELPER, roots_private_ / "bin" / "qv_sandbox_helper");
    // A name of root's that leads out of every allowed path.
    fs::create_directory_symlink("/", roots_private_ / "link-out");
    roots_listener_ = listen_at(roots_private_ / "s.sock");
    ASSERT_TRUE(roots_listener_.valid());
    fs::permissions(roots_private_, fs::perms(0700));
    roots_names_ = names_in(roots_private_);
  }

  // The peer's places for try `index`: the swapped one (and the link it is
  // exchanged with), and good ones for the request's other fields.
  struct Places {
    fs::path swapped;
    fs::path link;
    fs::path others;
  };
  Places arrange(int index) {
    const Field& field = *GetParam().field;
    const fs::path tries = field.base(*this);
    fs::create_directories(tries);
    // A chroot's name must begin so; any other place may.
    const std::string name = "sandbox-" + std::to_string(index) +
                             (GetParam().swap == Swap::newline ? "\nsecond line" : "");
    Places places{.swapped = tries / name,
                  .link = tries / (name + "-link"),
                  .others = tries / ("others-" + std::to_string(index))};
    if (GetParam().swap == Swap::behind_closed)
      places.swapped = roots_private_ / kClosedNames.at(static_cast<std::size_t>(index));
    make_directory(*this, places.others);
    for (const char* other : {"repo", "run", "sock", "store", "mnt", "dir"})
      make_directory(*this, places.others / other);
    switch (GetParam().swap) {
      case Swap::link:
        fs::create_directory_symlink(roots_private_, places.swapped);
        break;
      case Swap::fifo:
        if (field.leaf.empty()) {
          EXPECT_EQ(::mkfifo(places.swapped.c_str(), 0644), 0);
        } else {
          field.make(*this, places.swapped);
          fs::remove(places.swapped / field.leaf);
          EXPECT_EQ(::mkfifo((places.swapped / field.leaf).c_str(), 0644), 0);
        }
        break;
      case Swap::exchange_loop:
        fs::create_directory_symlink(roots_private_, places.link);
        field.make(*this, places.swapped);
        break;
      case Swap::newline:
      case Swap::dot_dot:
      case Swap::exchange_with_theirs:
        field.make(*this, places.swapped);
        break;
      case Swap::behind_closed:
        break;  // root's, as laid out
    }
    give_tree(tries, kNobody);
    if (GetParam().swap == Swap::exchange_with_theirs) {
      make_subvolume(*this, places.link);
      qv_testkit::write_file(places.link / "secret", "uid 1000's");
      fs::permissions(places.link / "secret", fs::perms(0600));
      give_tree(places.link, kOtherUser);
    }
    places_.push_back(places);
    return places;
  }

  // The row's tries as nobody: each try's outcome, in order.
  std::vector<std::string> run_row() {
    const SweepRow& row = GetParam();
    const Field& field = *row.field;
    std::vector<std::string> outcomes;
    if (field.make == nullptr) {  // a ZFS name, not a path
      const std::string name =
          row.swap == Swap::newline ? "pool/ws/mine\nsecond line" : "pool/ws/../ws/mine";
      outcomes.push_back(replace_text(
          as_nobody([&] {
            return field.ask({.sweep = *this, .socket = daemon_->socket(), .name = name});
          }),
          name, "{name}"));
      return outcomes;
    }
    const bool racing = row.swap == Swap::exchange_loop || row.swap == Swap::exchange_with_theirs;
    const int tries = racing                            ? kExchangeTries
                      : row.swap == Swap::behind_closed ? static_cast<int>(kClosedNames.size())
                                                        : 1;
    std::vector<Places> places;
    for (int index = 0; index < tries; ++index)
      places.push_back(arrange(index));
    // Each try's arranging gives the peer its whole corner, the other user's
    // subvolumes of the tries before included: they are given back here.
    if (row.swap == Swap::exchange_with_theirs) {
      for (const Places& each : places)
        give_tree(each.link, kOtherUser);
    }
    const fs::path socket = daemon_->socket();
    const std::string all = as_nobody([&] {
      std::string joined;
      for (const Places& each : places) {
        const fs::path name = field.leaf.empty() ? each.swapped : each.swapped / field.leaf;
        const Ask ask{.sweep = *this, .socket = socket, .name = name, .others = each.others};
        // Each try's names read alike in what came of it.
        const auto asked = [&] {
          return replace_text(replace_text(field.ask(ask), name.string(), "{name}"),
                              each.swapped.string(), "{place}") +
                 '\0';
        };
        if (!racing) {
          joined += asked();
          continue;
        }
        std::atomic<bool> stop = false;
        std::thread swapper([&] {
          while (!stop.load())
            (void)::renameat2(AT_FDCWD, each.swapped.c_str(), AT_FDCWD, each.link.c_str(),
                              RENAME_EXCHANGE);
        });
        joined += asked();
        stop = true;
        swapper.join();
        if (fs::is_symlink(each.swapped))
          (void)::renameat2(AT_FDCWD, each.swapped.c_str(), AT_FDCWD, each.link.c_str(),
                            RENAME_EXCHANGE);
      }
      return joined;
    });
    for (std::size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1)
      outcomes.push_back(all.substr(at, end - at));
    if (outcomes.size() != places.size())
      outcomes.push_back("<the peer's tries ended early: " + all + ">");
    return outcomes;
  }

  [[nodiscard]] std::string daemon_log() const { return daemon_->log(); }
  [[nodiscard]] pid_t daemon_pid() const { return daemon_->pid(); }
  [[nodiscard]] std::vector<qv_testkit::Call> tool_calls(const std::string& tool) {
    return bin_.tool(tool).calls();
  }
  [[nodiscard]] fs::path peers_source() const { return volume_->mount_point() / "source"; }

  // The peer's own corners, where it makes and renames what it names.
  static fs::path home_base(const PeerPathSweep& sweep) { return sweep.home_of_nobody_; }
  static fs::path staging_base(const PeerPathSweep& sweep) { return sweep.staging_ / "nobodys"; }
  static fs::path quota_base(const PeerPathSweep& sweep) { return sweep.btrfs_area_ / "nobodys"; }
  static fs::path volume_base(const PeerPathSweep& sweep) {
    return sweep.volume_->mount_point() / "nobodys";
  }

  // A subvolume of the peer's `at` on the volume, holding a file.
  static void make_subvolume(const PeerPathSweep& sweep, const fs::path& at) {
    const fs::path made = sweep.volume_->create_subvolume(
        at.lexically_relative(sweep.volume_->mount_point()).string());
    qv_testkit::write_file(made / "peer-file", "the peer's");
  }

  // A chroot tree of the peer's `at`: the test's program and a file.
  static void make_chroot(const PeerPathSweep&, const fs::path& at) {
    fs::create_directories(at / "bin");
    fs::copy_file(QV_TEST_SANDBOX_HELPER, at / "bin" / "qv_sandbox_helper");
    qv_testkit::write_file(at / "peer-file", "the peer's");
  }

  // A directory of the peer's `at` holding the test's program.
  static void make_program_directory(const PeerPathSweep&, const fs::path& at) {
    fs::create_directories(at);
    fs::copy_file(QV_TEST_SANDBOX_HELPER, at / "qv_sandbox_helper");
  }

  // A directory of the peer's `at` with the peer's listener in it, which
  // the peer keeps open for the rest of the row.
  static void make_listener_directory(const PeerPathSweep& sweep, const fs::path& at) {
    fs::create_directories(at);
    sweep.peers_listeners_.push_back(listen_at(at / "s.sock"));
  }

  // The test's program and a note it prints, where nobody may run and read
  // them.
  const fs::path helper_ = scratch_.path() / "qv_sandbox_helper";
  const fs::path note_ = scratch_.path() / "note";
  const fs::path home_of_nobody_ = scratch_.path() / "home-of-nobody";
  const fs::path fuse_runtime_ = scratch_.path() / "fuse-run";
  const fs::path interpose_report_ = scratch_.path() / "interpose-report";
  fs::path roots_private_ = scratch_.path() / "roots-private";
  std::set<std::string> roots_names_;
  qv_base::UniqueFd roots_listener_;
  mutable std::vector<qv_base::UniqueFd> peers_listeners_;
  std::optional<qv_testkit::LoopBtrfs> volume_;
  std::vector<Places> places_;  // every try's, in order

 private:
  const qv_testkit::ScopedEnv fuse_runtime_env_{"QUORVELFS_FUSE_RUNTIME_DIR",
                                                fuse_runtime_.string()};
  const qv_testkit::ScopedEnv fuse_host_env_{"QUORVELFS_FUSE_HOST_BIN", QV_TEST_FUSE_HOST};
  const qv_testkit::ScopedEnv interpose_host_env_{"QUORVELFS_INTERPOSE_DAEMON_BIN",
                                                  QV_TEST_INTERPOSE_HOST};
  const qv_testkit::ScopedEnv interpose_report_env_{"QV_TEST_INTERPOSE_HOST_REPORT",
                                                    interpose_report_.string()};
};

// For a row racing the request: a refusal that names the place the peer
// named or swapped, whichever check the swap met first.
inline const std::string kRefusalNamingIt = "<a refusal naming {name} or {place}>";

// Adds the row of `field` with `swap`, labelled by both, accepting
// `outcomes`.
inline void add_row(std::vector<SweepRow>& rows, const Field& field, Swap swap,
                    std::vector<std::string> outcomes) {
  static constexpr std::array<std::string_view, 7> kSwaps = {
      "exchanged with a link while asked",
      "a link to root's",
      "a FIFO",
      "a newline",
      "a dot-dot",
      "exchanged with another user's subvolume while asked",
      "behind root's closed directory"};
  rows.push_back({.label = std::string(field.label) + ", " +
                           std::string(kSwaps.at(static_cast<std::size_t>(swap))),
                  .field = &field,
                  .swap = swap,
                  .outcomes = std::move(outcomes)});
}

}  // namespace qv_fs_snapshots_daemon::peer_testing::path_sweep
