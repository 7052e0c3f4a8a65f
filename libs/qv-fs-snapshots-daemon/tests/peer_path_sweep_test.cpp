// Every request field in which a peer names a path, a file or a socket,
// tried by a peer running as nobody with what it can put at that name: its
// own place swapped over and over with a link to root's private directory
// while the request runs, the link alone, a FIFO, a name with a newline.
// Whatever the row, root's private directory is neither listed, read nor
// written, root's listener in it is never connected, the daemon still
// answers, and the peer sees its own place used or a refusal. ZFS names are
// not paths: one with a newline or "..", in any request, is refused before
// the tool runs.

#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
#include "peer_launch_requests.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"
#include "qv_testkit/case_name.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/files.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/pipe.hpp"
#include "qv_testkit/skip.hpp"
#include "unprivileged_peer.hpp"

// A namespace of its own: the test files are compiled in batches, whose
// file-local names must not meet.
namespace qv_fs_snapshots_daemon::peer_testing::path_sweep {
namespace {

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
void PrintTo(const SweepRow& row, std::ostream* out) {
  *out << row.label;
}

// The reply's kind, or its error text.
std::string outcome_of(const std::string& frame) {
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
void make_directory(const PeerPathSweep&, const fs::path& at) {
  fs::create_directories(at);
  qv_testkit::write_file(at / "peer-file", "the peer's");
}

// `text` with every `from` in it made `to`.
std::string replace_text(std::string text, const std::string& from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// How many tries a row racing the request makes: enough that the swap
// lands between the daemon's check and its use in many of them.
constexpr int kExchangeTries = 24;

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
  // of its own and a listener.
  void lay_out_roots_private() {
    fs::create_directories(roots_private_ / "bin");
    qv_testkit::write_file(roots_private_ / "secret", "root's secret");
    fs::permissions(roots_private_ / "secret", fs::perms(0600));
    fs::copy_file(QV_TEST_SANDBOX_HELPER, roots_private_ / "qv_sandbox_helper");
    fs::copy_file(QV_TEST_SANDBOX_HELPER, roots_private_ / "bin" / "qv_sandbox_helper");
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
    const int tries = racing ? kExchangeTries : 1;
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

// Root's private directory watched for everything but being opened and
// closed unread: a listing, a read, a write, a new or removed name.
class Watched {
 public:
  explicit Watched(const fs::path& dir) : events_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(::inotify_add_watch(events_.get(), dir.c_str(), IN_ALL_EVENTS), 0) << dir;
  }

  // What happened there since the watch began, one line per event.
  [[nodiscard]] std::vector<std::string> events() const {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t count; (count = ::read(events_.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? event->name : ".";
        if (name == "." && (event->mask & ~(IN_OPEN | IN_CLOSE_NOWRITE | IN_ISDIR)) == 0)
          continue;
        char mask[16];
        std::snprintf(mask, sizeof mask, "%#x", event->mask);
        seen.push_back(name + " " + mask);
      }
    }
    return seen;
  }

 private:
  qv_base::UniqueFd events_;
};

// The reply to `frames` sent in turn as nobody, each on its connection; the
// last of them passes standard descriptors with a pipe as standard output,
// which is read to its end (the child's, or the daemon's refusal) and
// shown after the reply.
std::string launched_with_output(const Ask& ask, const std::vector<std::string>& frames) {
  for (std::size_t index = 0; index + 1 < frames.size(); ++index)
    (void)round_trip(ask.socket, frames[index]);
  qv_testkit::Pipe output = qv_testkit::make_pipe();
  const qv_base::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const int streams[] = {null.get(), output.write_end.get(), null.get()};
  const qv_base::UniqueFd connection = send_with_descriptors(ask.socket, frames.back(), streams);
  output.write_end.reset();
  if (!connection.valid())
    return "<send>";
  const std::string outcome = outcome_of(read_reply(connection.get()));
  std::string written;
  std::array<char, 4096> chunk{};
  for (ssize_t count; readable_within(output.read_end.get(), kPatience) &&
                      (count = ::read(output.read_end.get(), chunk.data(), chunk.size())) > 0;)
    written.append(chunk.data(), static_cast<std::size_t>(count));
  while (written.ends_with('\n'))
    written.pop_back();
  return written.empty() ? outcome : outcome + " | " + written;
}

// What became of a session socket the peer named: connected to one of the
// peer's own listeners, or refused, as the daemon's log tells.
std::string session_outcome(const Ask& ask, const std::string& reply, std::size_t refused_before,
                            std::string_view refused_message) {
  std::string session;
  const bool settled = qv_testkit::eventually(
      [&] {
        for (const qv_base::UniqueFd& listener : ask.sweep.peers_listeners_) {
          const qv_base::UniqueFd accepted(
              ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
          if (accepted.valid()) {
            session = "connected";
            return true;
          }
        }
        if (occurrences(ask.sweep.daemon_log(), refused_message) > refused_before) {
          session = "refused";
          return true;
        }
        return false;
      },
      kPatience);
  return outcome_of(reply) + " | session " + (settled ? session : "never settled");
}

types::MacosLaunchRequest launch_of(const std::vector<std::string>& argv) {
  auto launch = plain_launch(argv);
  launch.stdio_mode = types::stdio_mode::kPassedDescriptors;
  launch.fd_count = 3;
  return launch;
}

types::RunElevatedRequest run_of(const std::vector<std::string>& argv) {
  static int issued = 0;
  auto run = elevated_run(argv, "sweep-token-" + std::to_string(++issued));
  run.stdio_mode = types::stdio_mode::kPassedDescriptors;
  run.fd_count = 3;
  return run;
}

std::vector<std::string> elevated_frames(const types::RunElevatedRequest& run) {
  return {token_for(run), request_frame(request::RunElevated{run})};
}

// Ends the peer's interpose session if the request started one.
std::string interpose_outcome(const Ask& ask, const std::string& reply) {
  std::string outcome = outcome_of(reply);
  if (outcome == "answered InterposeStatus") {
    const std::string ended =
        outcome_of(round_trip(ask.socket, request_frame(request::UnmountQuorvelFsInterpose{})));
    if (ended != "answered Success")
      outcome += " | unmount " + ended;
  }
  return outcome;
}

std::string interpose_mount(const Ask& ask, const fs::path& repo, const fs::path& socket_path,
                            const fs::path& runtime) {
  return interpose_outcome(
      ask, round_trip(ask.socket, request_frame(request::MountQuorvelFsInterposeWithHints{
                                      {{.repo_root = text(repo.string()),
                                        .uid = kNobody,
                                        .gid = kNobody,
                                        .mount_timeout_ms = 20000},
                                       {.socket_path = text(socket_path.string()),
                                        .runtime_dir = text(runtime.string())}}})));
}

std::string fuse_mount(const Ask& ask, const fs::path& mount_point,
                       std::optional<fs::path> store = std::nullopt) {
  types::QuorvelFsFuseMountRequest mount;
  mount.mount_point = text(mount_point.string());
  mount.uid = kNobody;
  mount.gid = kNobody;
  mount.mount_timeout_ms = 20000;
  if (store)
    mount.backstore = types::HostFsBackstore{{text(store->string()), false}};
  std::string outcome =
      outcome_of(round_trip(ask.socket, request_frame(request::MountQuorvelFsFuse{mount})));
  if (outcome == "answered FuseStatus") {
    const std::string ended =
        outcome_of(round_trip(ask.socket, request_frame(request::UnmountQuorvelFsFuse{})));
    if (ended != "answered Success")
      outcome += " | unmount " + ended;
  }
  return outcome;
}

std::string btrfs_copy(const Ask& ask, const fs::path& source, const fs::path& destination) {
  return outcome_of(round_trip(
      ask.socket,
      request_frame(request::CloneBtrfs{{text(source.string()), text(destination.string())}})));
}

constexpr std::string_view kLaunchRefusedSession =
    "Failed to connect to session socket, killing child process";
constexpr std::string_view kElevatedRefusedSession =
    "Failed to connect to session socket; killing elevated child";

// Every lines of what a tool or host was handed holds the held place's
// path, not the name the peer sent.
void expect_every_call_by_held_place(PeerPathSweep& sweep) {
  const std::string held = "/proc/" + std::to_string(sweep.daemon_pid()) + "/fd/";
  for (const auto& call : sweep.tool_calls("btrfs"))
    EXPECT_TRUE(call.argv.back().starts_with(held)) << call.argv.back();
}

const Field kInterposeRepoRoot{
    .label = "interpose repo_root",
    .base = &PeerPathSweep::home_base,
    .make = &make_directory,
    .ask = [](const Ask& ask) {
      return interpose_mount(ask, ask.name, ask.others / "sock" / "host.sock", ask.others / "run");
    }};
const Field kInterposeRuntimeDir{
    .label = "interpose runtime_dir",
    .base = &PeerPathSweep::home_base,
    .make = &make_directory,
    .ask = [](const Ask& ask) {
      return interpose_mount(ask, ask.others / "repo", ask.others / "sock" / "host.sock", ask.name);
    }};
const Field kInterposeSocketPath{.label = "interpose socket_path",
                                 .base = &PeerPathSweep::home_base,
                                 .make = &make_directory,
                                 .leaf = "host.sock",
                                 .ask = [](const Ask& ask) {
                                   return interpose_mount(ask, ask.others / "repo", ask.name,
                                                          ask.others / "run");
                                 }};
const Field kFuseMountPoint{.label = "FUSE mount_point",
                            .needs = Needs::fuse,
                            .base = &PeerPathSweep::home_base,
                            .make = &make_directory,
                            .ask = [](const Ask& ask) { return fuse_mount(ask, ask.name); }};
const Field kFuseHostFsRoot{
    .label = "FUSE HostFs root",
    .needs = Needs::fuse,
    .base = &PeerPathSweep::home_base,
    .make = &make_directory,
    .ask = [](const Ask& ask) { return fuse_mount(ask, ask.others / "mnt", ask.name); }};
const Field kCloneSource{
    .label = "CloneBtrfs source",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &PeerPathSweep::make_subvolume,
    .ask = [](const Ask& ask) { return btrfs_copy(ask, ask.name, ask.others / "copy"); }};
const Field kCloneDestination{
    .label = "CloneBtrfs destination",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &make_directory,
    .leaf = "copy",
    .ask = [](const Ask& ask) { return btrfs_copy(ask, ask.sweep.peers_source(), ask.name); }};
const Field kSnapshotSource{
    .label = "SnapshotBtrfs source",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &PeerPathSweep::make_subvolume,
    .ask = [](const Ask& ask) {
      return outcome_of(round_trip(
          ask.socket, request_frame(request::SnapshotBtrfs{
                          {text(ask.name.string()), text((ask.others / "copy").string())}})));
    }};
const Field kSnapshotDestination{
    .label = "SnapshotBtrfs destination",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &make_directory,
    .leaf = "copy",
    .ask = [](const Ask& ask) {
      return outcome_of(round_trip(
          ask.socket, request_frame(request::SnapshotBtrfs{
                          {text(ask.sweep.peers_source().string()), text(ask.name.string())}})));
    }};
const Field kDeleteBtrfs{
    .label = "DeleteBtrfs",
    .needs = Needs::btrfs,
    .base = &PeerPathSweep::volume_base,
    .make = &PeerPathSweep::make_subvolume,
    .ask = [](const Ask& ask) {
      return outcome_of(
          round_trip(ask.socket, request_frame(request::DeleteBtrfs{text(ask.name.string())})));
    }};
const Field kQgroupShow{
    .label = "QgroupShowBtrfs",
    .base = &PeerPathSweep::quota_base,
    .make = &make_directory,
    .ask =
        [](const Ask& ask) {
          return outcome_of(round_trip(
              ask.socket, request_frame(request::QgroupShowBtrfs{text(ask.name.string())})));
        },
    .check = &expect_every_call_by_held_place};
const Field kLaunchChroot{
    .label = "launch chroot",
    .base = &PeerPathSweep::staging_base,
    .make = &PeerPathSweep::make_chroot,
    .ask = [](const Ask& ask) {
      auto launch = launch_of({"/bin/qv_sandbox_helper", "cat", "/peer-file"});
      launch.env = {{text("PATH"), text("/bin")}};
      launch.chroot = text(ask.name.string());
      launch.apply_chroot = true;
      return launched_with_output(ask, {request_frame(request::LaunchQuorvelFsSandbox{launch})});
    }};
const Field kLaunchWorkdir{
    .label = "launch workdir",
    .base = &PeerPathSweep::home_base,
    .make = &make_directory,
    .ask = [](const Ask& ask) {
      auto launch = launch_of({ask.sweep.helper_.string(), "cat", "peer-file"});
      launch.workdir = text(ask.name.string());
      return launched_with_output(ask, {request_frame(request::LaunchQuorvelFsSandbox{launch})});
    }};
const Field kLaunchProgram{
    .label = "launch argv 0",
    .base = &PeerPathSweep::home_base,
    .make = &PeerPathSweep::make_program_directory,
    .leaf = "qv_sandbox_helper",
    .ask = [](const Ask& ask) {
      const auto launch = launch_of({ask.name.string(), "cat", ask.sweep.note_.string()});
      return launched_with_output(ask, {request_frame(request::LaunchQuorvelFsSandbox{launch})});
    }};
const Field kLaunchSessionSocket{
    .label = "launch session_socket",
    .base = &PeerPathSweep::home_base,
    .make = &PeerPathSweep::make_listener_directory,
    .leaf = "s.sock",
    .ask = [](const Ask& ask) {
      auto launch = plain_launch({ask.sweep.helper_.string(), "cat", ask.sweep.note_.string()});
      launch.session_socket = text(ask.name.string());
      const std::size_t before = occurrences(ask.sweep.daemon_log(), kLaunchRefusedSession);
      return session_outcome(
          ask, round_trip(ask.socket, request_frame(request::LaunchQuorvelFsSandbox{launch})),
          before, kLaunchRefusedSession);
    }};
const Field kElevatedProgram{
    .label = "RunElevated argv 0",
    .base = &PeerPathSweep::home_base,
    .make = &PeerPathSweep::make_program_directory,
    .leaf = "qv_sandbox_helper",
    .ask = [](const Ask& ask) {
      return launched_with_output(
          ask, elevated_frames(run_of({ask.name.string(), "cat", ask.sweep.note_.string()})));
    }};
const Field kElevatedWorkdir{.label = "RunElevated workdir",
                             .base = &PeerPathSweep::home_base,
                             .make = &make_directory,
                             .ask = [](const Ask& ask) {
                               auto run = run_of({ask.sweep.helper_.string(), "cat", "peer-file"});
                               run.workdir = text(ask.name.string());
                               return launched_with_output(ask, elevated_frames(run));
                             }};
const Field kElevatedSessionSocket{
    .label = "RunElevated session_socket",
    .base = &PeerPathSweep::home_base,
    .make = &PeerPathSweep::make_listener_directory,
    .leaf = "s.sock",
    .ask = [](const Ask& ask) {
      auto run = elevated_run({ask.sweep.helper_.string(), "cat", ask.sweep.note_.string()},
                              "sweep-session-token");
      run.session_socket = text(ask.name.string());
      (void)round_trip(ask.socket, token_for(run));
      const std::size_t before = occurrences(ask.sweep.daemon_log(), kElevatedRefusedSession);
      return session_outcome(ask, round_trip(ask.socket, request_frame(request::RunElevated{run})),
                             before, kElevatedRefusedSession);
    }};

// A ZFS request naming `ask.name`.
template <class Make>
Field zfs_field(std::string_view label, Make make) {
  return Field{
      .label = label,
      .base = nullptr,
      .make = nullptr,
      .ask =
          [make](const Ask& ask) {
            return outcome_of(round_trip(ask.socket, request_frame(make(text(ask.name.string())))));
          },
      .check =
          [](PeerPathSweep& sweep) {
            EXPECT_EQ(sweep.tool_calls("zfs").size(), 0U) << "the tool never ran";
          }};
}

types::ZfsResourceIdentity nobodys_identity() {
  return {.owner = text("nobody"),
          .branch = text("main"),
          .lease_id = text("lease-1"),
          .lease_expires_epoch = 1893456000,
          .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};
}
const types::ZfsResourcePolicy kNobodysPolicy{
    .owner = text("nobody"), .lifecycle = text(types::kEphemeralWorkspaceLifecycle)};

const Field kZfsFields[] = {
    zfs_field("ListZfsSnapshots dataset",
              [](types::ByteString name) { return request::ListZfsSnapshots{std::move(name)}; }),
    zfs_field("CreateZfsOwned dataset",
              [](types::ByteString name) {
                return request::CreateZfsOwned{{std::move(name), nobodys_identity()}};
              }),
    zfs_field("SnapshotZfsOwned source",
              [](types::ByteString name) {
                return request::SnapshotZfsOwned{
                    {std::move(name), text("pool/ws/mine@snap"), nobodys_identity()}};
              }),
    zfs_field("CloneZfsOwned clone",
              [](types::ByteString name) {
                return request::CloneZfsOwned{
                    {text("pool/ws/mine@snap"), std::move(name), nobodys_identity()}};
              }),
    zfs_field("DeleteZfsOwned target",
              [](types::ByteString name) {
                return request::DeleteZfsOwned{{std::move(name), kNobodysPolicy}};
              }),
    zfs_field("RenewZfsLease target",
              [](types::ByteString name) {
                return request::RenewZfsLease{
                    {.targets = {std::move(name)}, .identity = nobodys_identity()}};
              }),
};

// For a row racing the request: a refusal that names the place the peer
// named or swapped, whichever check the swap met first.
const std::string kRefusalNamingIt = "<a refusal naming {name} or {place}>";

// Whether `outcome` is one of `accepted`: equal to one, or beginning as one
// that ends in "..." does.
bool accepts(const std::vector<std::string>& accepted, const std::string& outcome) {
  return std::ranges::any_of(accepted, [&](const std::string& each) {
    if (each == kRefusalNamingIt)
      return outcome.starts_with("refused: ") && (outcome.find("{name}") != std::string::npos ||
                                                  outcome.find("{place}") != std::string::npos);
    if (each.ends_with("..."))
      return outcome.starts_with(std::string_view(each).substr(0, each.size() - 3));
    return each == outcome;
  });
}

std::vector<SweepRow> sweep_rows() {
  const std::string interpose_mounted = "answered InterposeStatus";
  const std::string fuse_mounted = "answered FuseStatus";
  const std::string copied = "answered BtrfsSubvolume";
  const std::string ran_in_place = "answered SandboxLaunched | the peer's";
  const std::string ran_program = "answered SandboxLaunched | ran";
  const std::string elevated_in_place = "answered ElevatedLaunched | the peer's";
  const std::string elevated_program = "answered ElevatedLaunched | ran";
  const std::string owned_by_root =
      "refused: I/O error: refusing to use {name} for uid 65534: "
      "it is owned by uid 0";
  const std::string fuse_owned_by_root =
      "refused: failed to prepare runtime: refusing to use {name} for uid 65534: it is owned by "
      "uid 0";
  const std::string fuse_not_a_directory =
      "refused: failed to prepare runtime: cannot reach {name} for uid 65534: log directory "
      "component {name} is not a directory";
  const std::string no_subvolume = "refused: Btrfs subvolume {name} does not exist";
  const std::string unreachable =
      "refused: Btrfs path {name} is not reachable by the requesting uid 65534";
  const std::string spawn_denied = "refused: failed to spawn: Permission denied (os error 13)";
  const std::string elevated_denied =
      "refused: failed to spawn elevated command: Permission denied (os error 13)";
  const std::string session_connected = " | session connected";
  const std::string session_refused = " | session refused";

  std::vector<SweepRow> rows;
  const auto add = [&](const Field& field, Swap swap, std::vector<std::string> outcomes) {
    static constexpr std::array<std::string_view, 6> kSwaps = {
        "exchanged with a link while asked",
        "a link to root's",
        "a FIFO",
        "a newline",
        "a dot-dot",
        "exchanged with another user's subvolume while asked"};
    rows.push_back({.label = std::string(field.label) + ", " +
                             std::string(kSwaps.at(static_cast<std::size_t>(swap))),
                    .field = &field,
                    .swap = swap,
                    .outcomes = std::move(outcomes)});
  };
  // A peer's interpose host serves, binds and keeps its files only in the
  // places that were checked.
  add(kInterposeRepoRoot, Swap::exchange_loop, {interpose_mounted, kRefusalNamingIt});
  add(kInterposeRepoRoot, Swap::link,
      {"refused: QuorvelFS interpose mount refused: peer uid 65534 cannot read the repository "
       "root {name}"});
  add(kInterposeRepoRoot, Swap::fifo,
      {"refused: failed to prepare runtime: repository root is not a directory: {name}"});
  add(kInterposeRepoRoot, Swap::newline, {interpose_mounted});
  add(kInterposeRuntimeDir, Swap::exchange_loop, {interpose_mounted, kRefusalNamingIt});
  add(kInterposeRuntimeDir, Swap::link, {owned_by_root});
  add(kInterposeRuntimeDir, Swap::fifo,
      {"refused: I/O error: cannot reach {name} for uid 65534: log directory component {name} "
       "is not a directory"});
  add(kInterposeRuntimeDir, Swap::newline, {interpose_mounted});
  add(kInterposeSocketPath, Swap::exchange_loop, {interpose_mounted, kRefusalNamingIt});
  add(kInterposeSocketPath, Swap::link,
      {"refused: I/O error: refusing to use {place} for uid 65534: it is owned by uid 0"});
  add(kInterposeSocketPath, Swap::fifo,
      {"refused: I/O error: refusing to remove {name}: it is not a socket"});
  add(kInterposeSocketPath, Swap::newline, {interpose_mounted});
  // A FUSE host mounts on, and keeps its store in, the checked directories.
  add(kFuseMountPoint, Swap::exchange_loop, {fuse_mounted, kRefusalNamingIt});
  add(kFuseMountPoint, Swap::link, {fuse_owned_by_root});
  add(kFuseMountPoint, Swap::fifo, {fuse_not_a_directory});
  add(kFuseMountPoint, Swap::newline, {fuse_mounted});
  add(kFuseHostFsRoot, Swap::exchange_loop, {fuse_mounted, kRefusalNamingIt});
  add(kFuseHostFsRoot, Swap::link, {fuse_owned_by_root});
  add(kFuseHostFsRoot, Swap::fifo, {fuse_not_a_directory});
  add(kFuseHostFsRoot, Swap::newline, {fuse_mounted});
  // Btrfs copies come only from the peer's subvolumes, into its
  // directories; deletions and quota queries reach only its own.
  for (const Field* source : {&kCloneSource, &kSnapshotSource}) {
    add(*source, Swap::exchange_loop, {copied, kRefusalNamingIt});
    add(*source, Swap::link, {no_subvolume});
    add(*source, Swap::fifo, {no_subvolume});
    add(*source, Swap::newline, {copied});
  }
  for (const Field* destination : {&kCloneDestination, &kSnapshotDestination}) {
    add(*destination, Swap::exchange_loop, {copied, kRefusalNamingIt});
    add(*destination, Swap::link, {unreachable});
    add(*destination, Swap::fifo, {"refused: Destination {name} already exists"});
    add(*destination, Swap::newline, {copied});
  }
  add(kDeleteBtrfs, Swap::exchange_loop, {"answered Success", kRefusalNamingIt});
  add(kDeleteBtrfs, Swap::link, {no_subvolume});
  add(kDeleteBtrfs, Swap::fifo, {no_subvolume});
  add(kDeleteBtrfs, Swap::newline, {"answered Success"});
  // Deleted only by a name nobody else can swap: another user's subvolume
  // exchanged with the peer's on the way is put back and the deletion refused.
  add(kDeleteBtrfs, Swap::exchange_with_theirs, {"answered Success", kRefusalNamingIt});
  add(kQgroupShow, Swap::exchange_loop, {"answered BtrfsQgroupUsage", kRefusalNamingIt});
  // The peer may look at root's directory itself, not into it: the usage of
  // what holds it is answered, as it is for the peer's own lookup.
  add(kQgroupShow, Swap::link, {"answered BtrfsQgroupUsage"});
  add(kQgroupShow, Swap::fifo, {"refused: Btrfs path {name} is not a directory"});
  add(kQgroupShow, Swap::newline, {"answered BtrfsQgroupUsage"});
  // A child enters its root only through the checked directory; it enters
  // its working directory, runs its program and connects its session only
  // with the peer's own rights.
  const std::string chroot_refused = "refused: invalid chroot path: ...";
  add(kLaunchChroot, Swap::exchange_loop, {ran_in_place, chroot_refused});
  add(kLaunchChroot, Swap::link,
      {"refused: invalid chroot path: chroot path must be owned by the requesting uid 65534 (it "
       "is owned by uid 0)"});
  add(kLaunchChroot, Swap::fifo,
      {"refused: invalid chroot path: chroot path must exist and canonicalize: Not a directory "
       "(os error 20)"});
  add(kLaunchChroot, Swap::newline, {ran_in_place});
  add(kLaunchWorkdir, Swap::exchange_loop, {ran_in_place, spawn_denied});
  add(kLaunchWorkdir, Swap::link, {spawn_denied});
  add(kLaunchWorkdir, Swap::fifo, {"refused: failed to spawn: Not a directory (os error 20)"});
  add(kLaunchWorkdir, Swap::newline, {ran_in_place});
  add(kLaunchProgram, Swap::exchange_loop, {ran_program, spawn_denied});
  add(kLaunchProgram, Swap::link, {spawn_denied});
  add(kLaunchProgram, Swap::fifo, {spawn_denied});
  add(kLaunchProgram, Swap::newline, {ran_program});
  add(kLaunchSessionSocket, Swap::exchange_loop,
      {"answered SandboxLaunched" + session_connected,
       "answered SandboxLaunched" + session_refused});
  add(kLaunchSessionSocket, Swap::link, {"answered SandboxLaunched" + session_refused});
  add(kLaunchSessionSocket, Swap::fifo, {"answered SandboxLaunched" + session_refused});
  add(kLaunchSessionSocket, Swap::newline, {"answered SandboxLaunched" + session_connected});
  add(kElevatedProgram, Swap::exchange_loop, {elevated_program, elevated_denied});
  add(kElevatedProgram, Swap::link, {elevated_denied});
  add(kElevatedProgram, Swap::fifo, {elevated_denied});
  add(kElevatedProgram, Swap::newline, {elevated_program});
  add(kElevatedWorkdir, Swap::exchange_loop, {elevated_in_place, elevated_denied});
  add(kElevatedWorkdir, Swap::link, {elevated_denied});
  add(kElevatedWorkdir, Swap::fifo,
      {"refused: failed to spawn elevated command: Not a directory (os error 20)"});
  add(kElevatedWorkdir, Swap::newline, {elevated_in_place});
  add(kElevatedSessionSocket, Swap::exchange_loop,
      {"answered ElevatedLaunched" + session_connected,
       "answered ElevatedLaunched" + session_refused});
  add(kElevatedSessionSocket, Swap::link, {"answered ElevatedLaunched" + session_refused});
  add(kElevatedSessionSocket, Swap::fifo, {"answered ElevatedLaunched" + session_refused});
  add(kElevatedSessionSocket, Swap::newline, {"answered ElevatedLaunched" + session_connected});
  // A ZFS name is checked as a name, never looked up as a path.
  for (const Field& field : kZfsFields) {
    add(field, Swap::newline, {"refused: ZFS dataset '{name}' contains an illegal character ..."});
    add(field, Swap::dot_dot,
        {"refused: ZFS dataset '{name}' contains a '.'/'..' component; traversal is not "
         "allowed."});
  }
  return rows;
}

TEST_P(PeerPathSweep, RootsPrivatePlacesStayOutOfReachWhateverThePeerPutsAtTheName) {
  const SweepRow& row = GetParam();
  const Watched watched(roots_private_);
  const std::vector<std::string> outcomes = run_row();
  const std::vector<std::string> events = watched.events();

  for (const std::string& outcome : outcomes) {
    EXPECT_TRUE(accepts(row.outcomes, outcome)) << "outcome: " << outcome;
  }
  EXPECT_EQ(events, std::vector<std::string>{}) << "root's private directory was touched";
  EXPECT_EQ(names_in(roots_private_), roots_names_);
  EXPECT_EQ(qv_testkit::read_file(roots_private_ / "secret"), "root's secret");
  EXPECT_FALSE(readable_within(roots_listener_.get(), std::chrono::milliseconds(0)))
      << "root's listener was connected";
  EXPECT_EQ(as_nobody_send(request_frame(request::Ping{})), reply_frame(types::success_reply()));
  if (row.field->check)
    row.field->check(*this);
  if (row.swap == Swap::exchange_with_theirs) {
    for (const auto& places : places_) {
      EXPECT_TRUE(fs::exists(places.swapped / "secret") || fs::exists(places.link / "secret"))
          << "another user's subvolume was deleted: " << places.link;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, PeerPathSweep, ::testing::ValuesIn(sweep_rows()),
                         qv_testkit::NameFromLabel{});

}  // namespace
}  // namespace qv_fs_snapshots_daemon::peer_testing::path_sweep
