// The C interface's file I/O and control server against their baselines,
// timed alternately in the same run and reported as ratios:
// - `qf_read` of 4 KiB against `FsCore::read` of the same bytes: the C
//   layer moves bytes straight between the caller's buffer and the engine,
//   so the ratio should stay near 1;
// - a snapshot and a branch made through `qf_control_request` on an engine
//   holding 10^5 files against one holding 10^2: both are copy-on-write, so
//   the ratio should stay well below 2.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "alternate.hpp"
#include "quorvelfs_ffi/engine_registry.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_proto/request.hpp"
#include "quorvelfs_proto/response.hpp"

namespace {

namespace messages = quorvelfs_proto::messages;

constexpr std::uint32_t kPid = 1;
constexpr std::uint32_t kBlock = 4096;
constexpr std::uint64_t kBlocks = 256;

std::uint64_t new_engine() {
  std::uint64_t handle = 0;
  static_cast<void>(qf_fs_create("{}", &handle));
  return handle;
}

void BM_Read4KiB_CInterfaceVsEngine(benchmark::State& state) {
  const std::uint64_t handle = new_engine();
  std::uint64_t file = 0;
  if (qf_open(handle, kPid, "/data", R"({"read":true,"write":true,"create":true})", &file) != 0) {
    state.SkipWithError("qf_open failed");
    return;
  }
  const std::vector<std::uint8_t> filler(kBlocks * kBlock, 0x5A);
  std::uint32_t written = 0;
  static_cast<void>(qf_write(handle, kPid, file, 0, filler.data(),
                             static_cast<std::uint32_t>(filler.size()), &written));
  const auto engine = quorvelfs_ffi::engine_registry().get_core(handle);
  std::array<std::uint8_t, kBlock> buffer{};
  constexpr int kReadsPerRun = 1000;

  qv_mux_bench::time_alternately(
      state, 5,
      [&] {
        for (int i = 0; i < kReadsPerRun; ++i) {
          std::uint32_t count = 0;
          benchmark::DoNotOptimize(
              qf_read(handle, kPid, file, (i % kBlocks) * kBlock, buffer.data(), kBlock, &count));
        }
      },
      [&] {
        for (int i = 0; i < kReadsPerRun; ++i) {
          const std::span<char> into(reinterpret_cast<char*>(buffer.data()), kBlock);
          benchmark::DoNotOptimize(engine->read(kPid, file, (i % kBlocks) * kBlock, into));
        }
      },
      {"qf_read_runs_per_s", "engine_read_runs_per_s", "qf_read_vs_engine_ratio"});
  qf_fs_destroy(handle);
}
BENCHMARK(BM_Read4KiB_CInterfaceVsEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

// An engine holding `files` empty files, spread over directories of 1000.
std::uint64_t engine_with_files(int files) {
  const std::uint64_t handle = new_engine();
  for (int i = 0; i < files; ++i) {
    const std::string dir = "/d" + std::to_string(i / 1000);
    if (i % 1000 == 0)
      static_cast<void>(qf_mkdir(handle, kPid, dir.c_str(), 0755));
    const std::string path = dir + "/f" + std::to_string(i);
    static_cast<void>(qf_mknod(handle, kPid, path.c_str(), 0100644, 0));
  }
  return handle;
}

std::vector<std::uint8_t> control(std::uint64_t handle, const messages::Request& request) {
  const qv_ssz::Bytes bytes = qv_ssz::encode(request);
  std::vector<std::uint8_t> response(1 << 16);
  std::uint64_t length = 0;
  static_cast<void>(qf_control_request(handle, bytes.data(), bytes.size(), response.data(),
                                       response.size(), &length));
  response.resize(length);
  return response;
}

// A snapshot of the default branch, then a branch made from it.
void snapshot_then_branch(std::uint64_t handle) {
  const auto created = qv_ssz::decode<messages::Response>(
      control(handle, messages::request::SnapshotCreate{{.tag = {}, .payload = {}}}));
  const auto* snapshot = created ? created->get_if<messages::response::SnapshotCreate>() : nullptr;
  if (snapshot == nullptr)
    return;
  benchmark::DoNotOptimize(control(
      handle, messages::request::BranchCreate{{.tag = {},
                                               .payload = messages::BranchCreateRequest{
                                                   .snapshot_id = snapshot->value.snapshot.id}}}));
}

void BM_SnapshotThenBranch_1e5FilesVs1e2(benchmark::State& state) {
  const std::uint64_t large = engine_with_files(100'000);
  const std::uint64_t small = engine_with_files(100);
  qv_mux_bench::time_alternately(
      state, 5, [&] { snapshot_then_branch(large); }, [&] { snapshot_then_branch(small); },
      {"large_engine_runs_per_s", "small_engine_runs_per_s", "large_vs_small_ratio"});
  qf_fs_destroy(large);
  qf_fs_destroy(small);
}
BENCHMARK(BM_SnapshotThenBranch_1e5FilesVs1e2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace
