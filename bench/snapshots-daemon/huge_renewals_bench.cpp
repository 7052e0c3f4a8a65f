// BM_PingWhileAPeerSendsHugeRenewals times root's Ping round trips while an
// unprivileged peer sends 3 or 16 RenewZfsLease requests at once, each of
// 4,000,000 empty target names (a 16 MB frame), against Ping round trips
// with nothing else going on, in the same run. Such a renewal is refused by
// its count before it is decoded; it must not hold root's Ping for more
// than a few tens of milliseconds: `slowest_ping_ms` is the figure to
// watch, `x_idle_ping` its ratio to the idle median. Skips unless root.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "daemon_bench_support.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace {

using namespace qv_snapshots_daemon_bench;

// Near the most a 16 MiB frame holds, four bytes of offset each.
constexpr std::size_t kHugeRenewalTargets = 4'000'000;

pid_t start_huge_renewals(const fs::path& socket, int renewals) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  if (!become_nobody())
    ::_exit(1);
  const types::Request request = types::request::RenewZfsLease{
      {.targets = std::vector<types::ByteString>(kHugeRenewalTargets),
       .identity = {.owner = text("nobody"),
                    .branch = text("main"),
                    .lease_id = text("lease-1"),
                    .lease_expires_epoch = 1893456000,  // 2030-01-01
                    .lifecycle = text(std::string(types::kEphemeralWorkspaceLifecycle))}}};
  std::atomic<int> refused = 0;
  {
    std::vector<std::jthread> senders;
    for (int index = 0; index < renewals; ++index)
      senders.emplace_back([&] {
        try {
          if (round_trip(socket, request) != types::success_reply())
            ++refused;
        } catch (const std::runtime_error&) {
        }
      });
  }
  ::_exit(refused == renewals ? 0 : 2);
}

void BM_PingWhileAPeerSendsHugeRenewals(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root to start a peer as nobody");
    return;
  }
  const qv_testkit::TempDir scratch("qv-snapd-bench");
  const fs::path socket = nobody_socket_directory(scratch) / "daemon.sock";
  const ServingDaemon daemon(socket, {});
  measure_pings_while_a_peer_floods(state, socket, start_huge_renewals);
}
BENCHMARK(BM_PingWhileAPeerSendsHugeRenewals)
    ->ArgName("renewals")
    ->Arg(3)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
