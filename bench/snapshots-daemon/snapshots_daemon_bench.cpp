// The snapshots daemon program as its clients meet it: started from the build
// on a socket in a scratch directory, one request per connection.
//
// BM_PingRoundTrip times batches of Ping round trips (connect, request frame,
// reply frame, close) to the program against the same round trips to a raw
// Unix-socket server that answers each request frame with the daemon's reply
// bytes; `x_raw_echo` is the ratio of the two times.
//
// BM_SnapshotBtrfs times SnapshotBtrfs requests to the program against bare
// `btrfs subvolume snapshot` runs of the same subvolume of 5,000 files on the
// same loop-mounted file system, alternately: one snapshot at a time
// (`in_a_row:1`), and 11 in a row with nothing in between (`in_a_row:11`), as
// a client snapshotting one tree for several agents does. The snapshots are
// deleted and the file system synced outside the timed part. The copy keeps
// the owner of every entry, so no request may cost more as the tree grows.
// `x_bare_btrfs` is the ratio; the goal is at most 1.5 at either pace.
//
// BM_DeleteBtrfs times DeleteBtrfs requests of an unprivileged peer (a
// client process that dropped to nobody) against bare `btrfs subvolume
// delete` runs, each of a fresh snapshot of a subvolume of 5,000 files the
// peer owns whole: for such a peer the daemon first makes sure it could
// remove every entry itself. `x_bare_btrfs` is the ratio; the goal is at
// most 2.
//
// BM_PingWhileAPeerSendsHugeLaunches times root's Ping round trips while an
// unprivileged peer sends 3 or 16 LaunchQuorvelFsSandbox requests at once,
// each a program and 3,500,000 empty arguments (a 14 MB frame), against Ping
// round trips with nothing else going on, in the same run. The peer's
// requests must not hold root's Ping for more than a few tens of
// milliseconds: `slowest_ping_ms` is the figure to watch, `x_idle_ping` its
// ratio to the idle median.
//
// BM_PingWhileAPeerLaunchesWithHugeEnvironments is the same with launches
// of /bin/true whose environments hold 55,000 distinct entries each (just
// within the 1 MiB a launch may pass): checking them and making the child's
// environment of them must not hold root's Ping either.
//
// The Btrfs benchmarks skip, with the reason, where root, loop devices or
// btrfs-progs are missing; the peer benchmarks where the bench is not root.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_bench_support.hpp"
#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/daemon_frame.hpp"
#include "qv_ipc/socket_address.hpp"
#include "qv_platform/child_launch.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_ssz/frame.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/loop_btrfs.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace qv_snapshots_daemon_bench;

// The huge launches: how many at once, and the empty arguments of each.
constexpr std::size_t kHugeArgvEmptyStrings = 3'500'000;
// The subvolume snapshotted: 50 directories of 100 small files.
constexpr int kSnapshotDirectories = 50;
constexpr int kFilesPerDirectory = 100;

// A tool run with nothing around it: spawned with its output discarded, and
// reaped.
bool run_bare(const std::vector<std::string>& argv) {
  const qv_base::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const qv_platform::child_launch::ChildPlan plan{
      .argv = argv,
      .environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"},
      .program_candidates = {"/usr/bin/" + argv.at(0), "/usr/sbin/" + argv.at(0),
                             "/bin/" + argv.at(0), "/sbin/" + argv.at(0)},
      .standard_streams = {-1, null.get(), null.get()},
  };
  const auto pid = qv_platform::child_launch::spawn(plan, nullptr);
  if (!pid)
    return false;
  const auto status = qv_platform::child_process::reap(*pid);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// 50 directories of 100 small files in `top`.
void fill_with_files(const fs::path& top) {
  for (int d = 0; d < kSnapshotDirectories; ++d) {
    const fs::path directory = top / ("dir-" + std::to_string(d));
    fs::create_directory(directory);
    for (int f = 0; f < kFilesPerDirectory; ++f)
      std::ofstream(directory / ("file-" + std::to_string(f))) << "content " << f << '\n';
  }
}

// A client of the program's that dropped to nobody, in a process of its
// own, sending one DeleteBtrfs per path it is handed: the connection is the
// peer's, and handing it a path and its answer back costs two pipe writes.
class NobodyClient {
 public:
  explicit NobodyClient(const fs::path& socket) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make the pipes to the peer");
    requests_ = qv_base::UniqueFd(to_child[1]);
    answers_ = qv_base::UniqueFd(from_child[0]);
    const qv_base::UniqueFd child_requests(to_child[0]);
    const qv_base::UniqueFd child_answers(from_child[1]);
    pid_ = ::fork();
    if (pid_ < 0)
      throw std::runtime_error("cannot start the peer");
    if (pid_ == 0) {
      // The parent's ends, copied by the fork: holding the writing end of
      // its own requests, the peer would never see them end.
      requests_.reset();
      answers_.reset();
      ::_exit(serve(socket, child_requests.get(), child_answers.get()));
    }
  }
  NobodyClient(const NobodyClient&) = delete;
  NobodyClient& operator=(const NobodyClient&) = delete;
  ~NobodyClient() {
    requests_.reset();
    (void)qv_platform::child_process::reap(pid_);
  }

  [[nodiscard]] bool delete_subvolume(const fs::path& path) const {
    const std::string line = path.string() + '\n';
    char answer = 0;
    return ::write(requests_.get(), line.data(), line.size()) ==
               static_cast<ssize_t>(line.size()) &&
           ::read(answers_.get(), &answer, 1) == 1 && answer == 'y';
  }

 private:
  static int serve(const fs::path& socket, int requests, int answers) {
    if (!become_nobody())
      return 1;
    std::string path;
    for (char byte = 0; ::read(requests, &byte, 1) == 1;) {
      if (byte != '\n') {
        path += byte;
        continue;
      }
      bool deleted = false;
      try {
        deleted =
            round_trip(socket, types::request::DeleteBtrfs{text(path)}) == types::success_reply();
      } catch (const std::runtime_error&) {
      }
      if (::write(answers, deleted ? "y" : "n", 1) != 1)
        return 1;
      path.clear();
    }
    return 0;
  }

  qv_base::UniqueFd requests_;
  qv_base::UniqueFd answers_;
  pid_t pid_ = -1;
};

// The baseline server: answers every request frame on `socket` with `reply`
// (a whole frame) and closes the connection, as the daemon does, but with no
// decoding, dispatch or logging.
class RawReplyServer {
 public:
  RawReplyServer(const fs::path& socket, qv_ssz::Bytes reply) : reply_(std::move(reply)) {
    const auto address = qv_ipc::unix_socket_address(socket);
    listener_ = qv_base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!address || !listener_ || ::bind(listener_.get(), address->data(), address->length) != 0 ||
        ::listen(listener_.get(), 16) != 0)
      throw std::runtime_error("cannot listen on " + socket.string());
    thread_ = std::thread([this] { serve(); });
  }
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;
  ~RawReplyServer() {
    // Shutting the listener down wakes the blocked accept, which then fails.
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

 private:
  void serve() const {
    while (true) {
      const qv_base::UniqueFd connection(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection)
        return;
      if (qv_ssz::read_frame(connection.get(), types::kDaemonRequestFrameFormat))
        (void)::write(connection.get(), reply_.data(), reply_.size());
    }
  }

  qv_ssz::Bytes reply_;
  qv_base::UniqueFd listener_;
  std::thread thread_;
};

void BM_PingRoundTrip(benchmark::State& state) {
  const qv_testkit::TempDir scratch("qv-snapd-bench");
  const fs::path daemon_socket = scratch.path() / "daemon.sock";
  const fs::path raw_socket = scratch.path() / "raw.sock";
  const ServingDaemon daemon(daemon_socket, {});
  const RawReplyServer raw(raw_socket,
                           qv_ssz::encode_frame(types::as_ssz_bytes(types::success_reply()),
                                                qv_ssz::ByteOrder::big_endian));

  double daemon_seconds = 0;
  double raw_seconds = 0;
  for (auto _ : state) {
    for (const auto& [socket, seconds] :
         {std::pair{&daemon_socket, &daemon_seconds}, std::pair{&raw_socket, &raw_seconds}}) {
      const auto start = Clock::now();
      for (int i = 0; i < kPingsPerBatch; ++i) {
        if (round_trip(*socket, types::request::Ping{}) != types::success_reply()) {
          state.SkipWithError(("Ping over " + socket->string() + " was not answered").c_str());
          return;
        }
      }
      *seconds += seconds_since(start);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPingsPerBatch);
  state.counters["x_raw_echo"] = daemon_seconds / raw_seconds;
  state.counters["daemon_us_per_ping"] =
      1e6 * daemon_seconds / static_cast<double>(state.iterations() * kPingsPerBatch);
}
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMillisecond);

void BM_SnapshotBtrfs(benchmark::State& state) {
  const auto in_a_row = static_cast<int>(state.range(0));
  if (const auto missing = qv_testkit::missing_btrfs()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const qv_testkit::LoopBtrfs volume;
  const fs::path source = volume.create_subvolume("source");
  fill_with_files(source);
  // What the snapshots share with their source is on disk, not in flight.
  volume.btrfs({"filesystem", "sync", volume.mount_point().string()});
  std::vector<fs::path> snapshots;
  for (int index = 0; index < in_a_row; ++index)
    snapshots.push_back(volume.mount_point() / ("snapshot-" + std::to_string(index)));

  const qv_testkit::TempDir scratch("qv-snapd-bench");
  const ServingDaemon daemon(scratch.path() / "daemon.sock",
                             {"--allowed-btrfs-path", volume.mount_point().string()});

  // The program first, the bare tool second, in every iteration, so both
  // meet the file system in the same state.
  struct Contestant {
    std::string_view failure;
    std::function<bool(const fs::path&)> snapshot;
    double seconds = 0;
  };
  std::array<Contestant, 2> contestants{{
      {"the daemon did not snapshot the subvolume",
       [&](const fs::path& snapshot) {
         const types::Request request =
             types::request::SnapshotBtrfs{{text(source.string()), text(snapshot.string())}};
         return round_trip(scratch.path() / "daemon.sock", request) ==
                types::Response{types::response::BtrfsSubvolume{text(snapshot.string())}};
       }},
      {"btrfs subvolume snapshot failed",
       [&](const fs::path& snapshot) {
         return run_bare({"btrfs", "subvolume", "snapshot", source.string(), snapshot.string()});
       }},
  }};
  for (auto _ : state) {
    for (Contestant& contestant : contestants) {
      const auto start = Clock::now();
      for (const fs::path& snapshot : snapshots) {
        if (!contestant.snapshot(snapshot)) {
          state.SkipWithError(std::string(contestant.failure).c_str());
          return;
        }
      }
      contestant.seconds += seconds_since(start);
      state.PauseTiming();
      // Deleted, and their space reclaimed: the cleaner neither competes
      // with the next snapshots nor lets the volume fill up.
      for (const fs::path& snapshot : snapshots)
        volume.btrfs({"subvolume", "delete", snapshot.string()});
      volume.btrfs({"filesystem", "sync", volume.mount_point().string()});
      volume.btrfs({"subvolume", "sync", volume.mount_point().string()});
      state.ResumeTiming();
    }
  }
  const double daemon_seconds = contestants[0].seconds;
  state.counters["x_bare_btrfs"] = daemon_seconds / contestants[1].seconds;
  state.counters["daemon_ms_per_snapshot"] =
      1e3 * daemon_seconds / static_cast<double>(state.iterations() * snapshots.size());
}
// One snapshot at a time, and 11 in a row.
BENCHMARK(BM_SnapshotBtrfs)->ArgName("in_a_row")->Arg(1)->Arg(11)->Unit(benchmark::kMillisecond);

void BM_DeleteBtrfs(benchmark::State& state) {
  if (const auto missing = qv_testkit::missing_btrfs()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const qv_testkit::LoopBtrfs volume;
  // The peer reaches the volume, and owns every entry of the template.
  fs::permissions(volume.mount_point().parent_path(), fs::perms(0755));
  fs::permissions(volume.mount_point(), fs::perms(0755));
  const fs::path template_tree = volume.create_subvolume("template");
  fill_with_files(template_tree);
  if (::lchown(template_tree.c_str(), kNobody, kNobody) != 0) {
    state.SkipWithError("cannot give the template to nobody");
    return;
  }
  for (const auto& entry : fs::recursive_directory_iterator(template_tree))
    if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
      state.SkipWithError("cannot give the template to nobody");
      return;
    }
  const fs::path for_daemon = volume.mount_point() / "for-daemon";
  const fs::path for_bare = volume.mount_point() / "for-bare";

  // The socket's directory is the peer's, so the program lets it connect.
  const qv_testkit::TempDir scratch("qv-snapd-bench");
  const fs::path socket_dir = nobody_socket_directory(scratch);
  const ServingDaemon daemon(socket_dir / "daemon.sock",
                             {"--allowed-btrfs-path", volume.mount_point().string()});
  const NobodyClient peer(socket_dir / "daemon.sock");

  double daemon_seconds = 0;
  double bare_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const fs::path& copy : {for_daemon, for_bare})
      volume.btrfs({"subvolume", "snapshot", template_tree.string(), copy.string()});
    volume.btrfs({"filesystem", "sync", volume.mount_point().string()});
    state.ResumeTiming();

    auto start = Clock::now();
    if (!peer.delete_subvolume(for_daemon)) {
      state.SkipWithError("the daemon did not delete the peer's subvolume");
      return;
    }
    daemon_seconds += seconds_since(start);
    start = Clock::now();
    if (!run_bare({"btrfs", "subvolume", "delete", for_bare.string()})) {
      state.SkipWithError("btrfs subvolume delete failed");
      return;
    }
    bare_seconds += seconds_since(start);

    state.PauseTiming();
    volume.btrfs({"subvolume", "sync", volume.mount_point().string()});
    state.ResumeTiming();
  }
  state.counters["x_bare_btrfs"] = daemon_seconds / bare_seconds;
  state.counters["daemon_ms_per_delete"] =
      1e3 * daemon_seconds / static_cast<double>(state.iterations());
}
// The time is the wall clock's: the work is the daemon's and the tool's, and
// the bench's own thread only waits, so its CPU time would keep the bench
// adding iterations (each a snapshot, a sync and a subvolume sync) for the
// better part of an hour. Ten deletions of each kind show the ratio.
BENCHMARK(BM_DeleteBtrfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A launch whose argv is a program and millions of empty strings.
types::Request huge_launch() {
  types::MacosLaunchRequest launch;
  launch.argv.resize(kHugeArgvEmptyStrings + 1);
  launch.argv.front() = text("/bin/true");
  launch.env = {{text("PATH"), text("/usr/bin:/bin")}};
  launch.workdir = text("/");
  launch.uid = kNobody;
  launch.gid = kNobody;
  return types::request::LaunchQuorvelFsSandbox{std::move(launch)};
}

void BM_PingWhileAPeerSendsHugeLaunches(benchmark::State& state) {
  measure_pings_while_nobody_floods(state, flood_of(huge_launch));
}
BENCHMARK(BM_PingWhileAPeerSendsHugeLaunches)
    ->ArgName("launches")
    ->Arg(3)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

constexpr std::size_t kHugeEnvironmentEntries = 55'000;

// A launch of /bin/true whose environment is PATH and many short entries.
types::Request launch_with_huge_environment() {
  types::MacosLaunchRequest launch;
  launch.argv = {text("/bin/true")};
  launch.env.reserve(kHugeEnvironmentEntries + 1);
  launch.env.push_back({text("PATH"), text("/usr/bin:/bin")});
  for (std::size_t index = 0; index < kHugeEnvironmentEntries; ++index)
    launch.env.push_back({text("E" + std::to_string(index)), text("x")});
  launch.workdir = text("/");
  launch.uid = kNobody;
  launch.gid = kNobody;
  return types::request::LaunchQuorvelFsSandbox{std::move(launch)};
}

void BM_PingWhileAPeerLaunchesWithHugeEnvironments(benchmark::State& state) {
  measure_pings_while_nobody_floods(state, flood_of(launch_with_huge_environment));
}
BENCHMARK(BM_PingWhileAPeerLaunchesWithHugeEnvironments)
    ->ArgName("launches")
    ->Arg(3)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
