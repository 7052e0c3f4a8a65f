#pragma once
// What the snapshots daemon's benchmarks share: the program serving on a
// socket of its own, one request per connection, a peer dropped to nobody,
// and root's Ping round trips timed while such a peer floods the daemon.
//
//   measure_pings_while_nobody_floods(state, flood_of(make_my_request));

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_fs_snapshots_daemon/daemon_frame.hpp"
#include "qv_ipc/socket_address.hpp"
#include "qv_platform/child_launch.hpp"
#include "qv_platform/child_process_calls.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_snapshots_daemon_bench {

namespace fs = std::filesystem;
namespace types = qv_fs_snapshots_daemon::types;
using Clock = std::chrono::steady_clock;

inline constexpr int kPingsPerBatch = 200;
// The unprivileged user the peers run as.
inline constexpr uid_t kNobody = 65534;
// Only a hang guard for the program's start.
inline constexpr auto kStartLimit = std::chrono::seconds(60);

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline types::ByteString text(const std::string& value) {
  return {value.begin(), value.end()};
}

inline qv_base::UniqueFd connect_to(const fs::path& socket) {
  const auto address = qv_ipc::unix_socket_address(socket);
  if (!address)
    throw std::runtime_error("no socket address for " + socket.string());
  qv_base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), address->data(), address->length) != 0)
    throw std::runtime_error("cannot connect to " + socket.string());
  return fd;
}

// One request on a connection of its own, as the daemon's clients send it.
inline types::Response round_trip(const fs::path& socket, const types::Request& request) {
  const qv_base::UniqueFd connection = connect_to(socket);
  if (!types::write_request_frame(connection.get(), request))
    throw std::runtime_error("cannot send a request to " + socket.string());
  auto reply = types::read_response_frame(connection.get());
  if (!reply)
    throw std::runtime_error("no reply from " + socket.string() + ": " +
                             types::to_string(reply.error()));
  return *std::move(reply);
}

// Drops the calling process to nobody, with no supplementary groups.
inline bool become_nobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// A directory for the daemon's socket that nobody owns, so that the program
// lets nobody connect; in `scratch`, opened to every user.
inline fs::path nobody_socket_directory(const qv_testkit::TempDir& scratch) {
  fs::permissions(scratch.path(), fs::perms(0755));
  const fs::path socket_dir = scratch.path() / "socket";
  fs::create_directory(socket_dir);
  if (::chown(socket_dir.c_str(), kNobody, kNobody) != 0)
    throw std::runtime_error("cannot give " + socket_dir.string() + " to nobody");
  return socket_dir;
}

// The program, serving on `socket` until it is dropped; its console log goes
// to a file beside the socket.
class ServingDaemon {
 public:
  ServingDaemon(const fs::path& socket, std::vector<std::string> options) : socket_(socket) {
    const fs::path console = socket.parent_path() / "daemon.err";
    const qv_base::UniqueFd console_fd(
        ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    std::vector<std::string> argv{QV_SNAPSHOTS_DAEMON_PROGRAM, "--socket-path", socket.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const qv_platform::child_launch::ChildPlan plan{
        .argv = argv,
        .environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                        "QV_FS_SNAPSHOTS_LOG_DIR=" + (socket.parent_path() / "logs").string()},
        .program_candidates = {QV_SNAPSHOTS_DAEMON_PROGRAM},
        .standard_streams = {-1, -1, console_fd.get()},
    };
    auto pid = qv_platform::child_launch::spawn(plan, nullptr);
    if (!pid)
      throw std::runtime_error("cannot start " QV_SNAPSHOTS_DAEMON_PROGRAM ": " +
                               pid.error().os_error.message());
    pid_ = *pid;
    const bool serving = qv_testkit::eventually(
        [&] {
          try {
            return round_trip(socket_, types::request::Ping{}) == types::success_reply();
          } catch (const std::runtime_error&) {
            return false;  // not listening yet
          }
        },
        kStartLimit);
    if (!serving) {
      stop();
      throw std::runtime_error("the daemon never answered on " + socket_.string());
    }
  }
  ServingDaemon(const ServingDaemon&) = delete;
  ServingDaemon& operator=(const ServingDaemon&) = delete;
  ~ServingDaemon() { stop(); }

 private:
  void stop() noexcept {
    if (pid_ < 0)
      return;
    (void)qv_platform::child_process::signal_pid(pid_, SIGTERM);
    (void)qv_platform::child_process::reap(pid_);
    pid_ = -1;
  }

  fs::path socket_;
  pid_t pid_ = -1;
};

// Ping round trips to `socket`, one after another, until `more` says no
// more; the milliseconds of each.
inline std::vector<double> ping_while(const fs::path& socket, const std::function<bool()>& more) {
  std::vector<double> took;
  while (more()) {
    const auto start = Clock::now();
    if (round_trip(socket, types::request::Ping{}) != types::success_reply())
      throw std::runtime_error("Ping over " + socket.string() + " was not answered");
    took.push_back(1e3 * seconds_since(start));
  }
  return took;
}

inline double median_of(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The value a hundredth of `values` reach or pass: on a shared machine the
// slowest one may be a single wait behind another program, this one is not.
inline double slowest_hundredth_of(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::ranges::sort(values);
  return values[values.size() - 1 - values.size() / 100];
}

// A process of nobody's flooding the daemon on `socket` with `requests`
// requests at once; it ends once every reply came, with status 0 when each
// was a refusal.
using PeerFlood = std::function<pid_t(const fs::path& socket, int requests)>;

// Times root's Ping round trips on `socket` alone, then while `start_peer`'s
// flood of state.range(0) requests goes on, each iteration; the figures are
// the slowest Ping meanwhile and its ratio to the idle median, and the
// Ping that only a hundredth of them took longer than.
inline void measure_pings_while_a_peer_floods(benchmark::State& state, const fs::path& socket,
                                              const PeerFlood& start_peer) {
  std::vector<double> idle;
  std::vector<double> loaded;
  double peer_seconds = 0;
  for (auto _ : state) {
    int left = kPingsPerBatch;
    const std::vector<double> alone = ping_while(socket, [&] { return left-- > 0; });
    idle.insert(idle.end(), alone.begin(), alone.end());

    const auto start = Clock::now();
    const pid_t peer = start_peer(socket, static_cast<int>(state.range(0)));
    std::optional<int> ended;
    const std::vector<double> meanwhile = ping_while(socket, [&] {
      const auto status = qv_platform::child_process::reap_if_ended(peer);
      ended = status ? *status : std::optional<int>(-1);
      return !ended;
    });
    peer_seconds += seconds_since(start);
    if (!WIFEXITED(*ended) || WEXITSTATUS(*ended) != 0) {
      state.SkipWithError("the peer's huge requests were not each refused");
      return;
    }
    loaded.insert(loaded.end(), meanwhile.begin(), meanwhile.end());
  }
  const double slowest = loaded.empty() ? 0 : *std::ranges::max_element(loaded);
  state.counters["idle_median_ping_ms"] = median_of(idle);
  state.counters["median_ping_ms"] = median_of(loaded);
  state.counters["slowest_ping_ms"] = slowest;
  state.counters["p99_ping_ms"] = slowest_hundredth_of(loaded);
  state.counters["x_idle_ping"] = slowest / median_of(idle);
  state.counters["pings_meanwhile"] = static_cast<double>(loaded.size());
  state.counters["peer_s"] = peer_seconds / static_cast<double>(state.iterations());
}

// A PeerFlood sending the request `make_request` builds, once the peer is
// nobody, that many times at once, each on a connection of its own.
inline PeerFlood flood_of(std::function<types::Request()> make_request) {
  return [make_request = std::move(make_request)](const fs::path& socket, int requests) {
    const pid_t pid = ::fork();
    if (pid != 0)
      return pid;
    if (!become_nobody())
      ::_exit(1);
    const types::Request request = make_request();
    std::atomic<int> refused = 0;
    {
      std::vector<std::jthread> senders;
      for (int index = 0; index < requests; ++index)
        senders.emplace_back([&] {
          try {
            if (round_trip(socket, request) != types::success_reply())
              ++refused;
          } catch (const std::runtime_error&) {
          }
        });
    }
    ::_exit(refused == requests ? 0 : 2);
  };
}

// measure_pings_while_a_peer_floods on a daemon of its own, serving on a
// socket nobody may reach.
inline void measure_pings_while_nobody_floods(benchmark::State& state, const PeerFlood& flood) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root to start a peer as nobody");
    return;
  }
  const qv_testkit::TempDir scratch("qv-snapd-bench");
  const fs::path socket = nobody_socket_directory(scratch) / "daemon.sock";
  const ServingDaemon daemon(socket, {});
  measure_pings_while_a_peer_floods(state, socket, flood);
}

}  // namespace qv_snapshots_daemon_bench
