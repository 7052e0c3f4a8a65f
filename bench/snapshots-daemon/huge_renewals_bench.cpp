// BM_PingWhileAPeerSendsHugeRenewals times root's Ping round trips while an
// unprivileged peer sends 3 or 16 RenewZfsLease requests at once, each of
// 4,000,000 empty target names (a 16 MB frame), against Ping round trips
// with nothing else going on, in the same run. Such a renewal is refused by
// its count before it is decoded; it must not hold root's Ping for more
// than a few tens of milliseconds: `slowest_ping_ms` is the figure to
// watch, `x_idle_ping` its ratio to the idle median. Skips unless root.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "daemon_bench_support.hpp"
#include "qv_fs_snapshots_daemon/request.hpp"
#include "qv_fs_snapshots_daemon/zfs_records.hpp"

namespace {

using namespace qv_snapshots_daemon_bench;

// Near the most a 16 MiB frame holds, four bytes of offset each.
constexpr std::size_t kHugeRenewalTargets = 4'000'000;

// A renewal of millions of empty targets, refused by its count before it is
// decoded.
types::Request huge_renewal() {
  return types::request::RenewZfsLease{
      {.targets = std::vector<types::ByteString>(kHugeRenewalTargets),
       .identity = {.owner = text("nobody"),
                    .branch = text("main"),
                    .lease_id = text("lease-1"),
                    .lease_expires_epoch = 1893456000,  // 2030-01-01
                    .lifecycle = text(std::string(types::kEphemeralWorkspaceLifecycle))}}};
}

void BM_PingWhileAPeerSendsHugeRenewals(benchmark::State& state) {
  measure_pings_while_nobody_floods(state, flood_of(huge_renewal));
}
BENCHMARK(BM_PingWhileAPeerSendsHugeRenewals)
    ->ArgName("renewals")
    ->Arg(3)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
