// The control channel of a mounted volume: a branch listing asked through the
// control file against the same request through the "user.qfs.rpc"
// attribute, each as a client makes it (open, write, read, close; set, size
// query, read), timed alternately and reported as a ratio; and a snapshot
// with a branch made from it through the control file on a volume of 10^4
// files against one of 10^2, whose ratio should stay below 2.
// Needs /dev/fuse and the right to mount (root here); skipped otherwise.

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "alternate.hpp"
#include "bench_mount.hpp"
#include "quorvelfs_ffi/quorvelfs_ffi.h"
#include "quorvelfs_proto/request.hpp"
#include "quorvelfs_proto/response.hpp"

namespace {

namespace messages = quorvelfs_proto::messages;
using quorvelfs_bench::BenchMount;
using quorvelfs_bench::skip_without_mount;

constexpr int kRoundTripsPerRun = 200;
constexpr std::size_t kFrameCapacity = 8192;

std::string frame_of(const messages::Request& request) {
  const qv_ssz::Bytes encoded = qv_ssz::encode(request);
  const auto length = static_cast<std::uint32_t>(encoded.size());
  std::string frame;
  for (int shift = 0; shift < 32; shift += 8)
    frame += static_cast<char>((length >> shift) & 0xFF);
  return frame + std::string(encoded.begin(), encoded.end());
}

messages::Request tagged_branch_list() {
  return messages::request::BranchList{qv_ssz::bytes_of("bench")};
}

// One request through the control file, as quorvelfs-ctl sends it; the
// response frame read back.
std::string through_control_file(const std::string& control, const std::string& frame) {
  const int file = ::open(control.c_str(), O_RDWR | O_CLOEXEC);
  benchmark::DoNotOptimize(::pwrite(file, frame.data(), frame.size(), 0));
  std::string answer(kFrameCapacity, '\0');
  const ssize_t got = ::pread(file, answer.data(), answer.size(), 0);
  ::close(file);
  answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return answer;
}

std::string through_attribute(const std::string& root, const std::string& frame) {
  benchmark::DoNotOptimize(::setxattr(root.c_str(), "user.qfs.rpc", frame.data(), frame.size(), 0));
  const ssize_t size = ::getxattr(root.c_str(), "user.qfs.rpc", nullptr, 0);
  std::string answer(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  benchmark::DoNotOptimize(::getxattr(root.c_str(), "user.qfs.rpc", answer.data(), answer.size()));
  return answer;
}

void BM_BranchList_ControlFile_VsRpcAttribute(benchmark::State& state) {
  const BenchMount mount(1024);
  if (skip_without_mount(state, mount))
    return;
  const std::string root = mount.mount_point();
  const std::string control = root + "/.quorvelfs/control";
  const std::string frame = frame_of(tagged_branch_list());
  qv_mux_bench::time_alternately(
      state, 3,
      [&] {
        for (int i = 0; i < kRoundTripsPerRun; ++i)
          benchmark::DoNotOptimize(through_control_file(control, frame));
      },
      [&] {
        for (int i = 0; i < kRoundTripsPerRun; ++i)
          benchmark::DoNotOptimize(through_attribute(root, frame));
      },
      {"control_file_runs_per_s", "rpc_attribute_runs_per_s", "file_vs_attribute_ratio"});
}
BENCHMARK(BM_BranchList_ControlFile_VsRpcAttribute)->Unit(benchmark::kMillisecond)->UseRealTime();

// `count` empty files in the volume's root, made through the C interface.
bool fill(const BenchMount& mount, int count) {
  std::uint32_t pid = 0;
  if (qf_register_process(mount.core_handle(), static_cast<std::uint32_t>(::getpid()), 0, 0, 0,
                          &pid) != 0)
    return false;
  for (int i = 0; i < count; ++i) {
    const std::string path = "/file-" + std::to_string(i);
    std::uint64_t file = 0;
    if (qf_open(mount.core_handle(), pid, path.c_str(), R"({"write":true,"create":true})", &file) !=
        0)
      return false;
    (void)qf_close(mount.core_handle(), pid, file);
  }
  return true;
}

// A snapshot of the default branch and a branch made from it, each one
// request through the control file.
void snapshot_and_branch(const std::string& control) {
  const std::string created =
      through_control_file(control, frame_of(messages::request::SnapshotCreate{
                                        {.tag = qv_ssz::bytes_of("bench"), .payload = {}}}));
  const qv_ssz::Bytes bytes(created.size() > 4 ? created.begin() + 4 : created.end(),
                            created.end());
  const auto answer = qv_ssz::decode<messages::Response>(bytes);
  const auto* snapshot = answer ? answer->get_if<messages::response::SnapshotCreate>() : nullptr;
  if (snapshot == nullptr)
    return;
  benchmark::DoNotOptimize(through_control_file(
      control, frame_of(messages::request::BranchCreate{
                   {.tag = qv_ssz::bytes_of("bench"),
                    .payload = {.snapshot_id = snapshot->value.snapshot.id}}})));
}

void BM_SnapshotAndBranch_TenThousandFiles_VsHundred(benchmark::State& state) {
  const BenchMount large(1024);
  const BenchMount small(1024);
  if (skip_without_mount(state, large) || skip_without_mount(state, small))
    return;
  if (!fill(large, 10'000) || !fill(small, 100)) {
    state.SkipWithError("could not fill the volumes through the C interface");
    return;
  }
  const std::string large_control = large.mount_point().string() + "/.quorvelfs/control";
  const std::string small_control = small.mount_point().string() + "/.quorvelfs/control";
  qv_mux_bench::time_alternately(
      state, 5, [&] { snapshot_and_branch(large_control); },
      [&] { snapshot_and_branch(small_control); },
      {"large_volume_runs_per_s", "small_volume_runs_per_s", "large_vs_small_ratio"});
}
BENCHMARK(BM_SnapshotAndBranch_TenThousandFiles_VsHundred)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
