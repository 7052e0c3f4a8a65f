// Decoding a branch list of 1,000 entries and encoding it again must cost less
// than 20 times copying its bytes; both are timed in the same run and reported as
// the ratio "codec_vs_copy".

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "quorvelfs_proto/response.hpp"
#include "seconds_of.hpp"

namespace {

using quorvelfs_bench::seconds_of;
using namespace quorvelfs_proto::messages;

Bytes hex_id(std::size_t value, int digits) {
  char text[40];
  std::snprintf(text, sizeof text, "%0*zx", digits, value);
  return qv_ssz::bytes_of(text);
}

// Entries as the file system lists them: 16-digit ids, most named, each with the
// 32-digit snapshot it came from.
Bytes branch_list_bytes(std::size_t entries) {
  BranchListResponse list;
  list.branches.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    std::optional<Bytes> name;
    if (i % 4 != 0)
      name = qv_ssz::bytes_of("branch-" + std::to_string(i));
    list.branches.push_back({hex_id(i, 16), std::move(name), hex_id(i * 7, 32)});
  }
  return qv_ssz::encode(Response(response::BranchList{std::move(list)}));
}

void BM_BranchList1000_CodecVsCopy(benchmark::State& state) {
  const Bytes encoded = branch_list_bytes(1000);
  constexpr int kRounds = 20;
  double codec_seconds = 0;
  double copy_seconds = 0;
  for (auto _ : state) {
    codec_seconds += seconds_of([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto decoded = qv_ssz::decode<Response>(encoded);
        Bytes again = qv_ssz::encode(*decoded);
        benchmark::DoNotOptimize(again.data());
      }
    });
    copy_seconds += seconds_of([&] {
      for (int i = 0; i < kRounds; ++i) {
        Bytes copy(encoded);
        benchmark::DoNotOptimize(copy.data());
      }
    });
  }
  state.counters["codec_vs_copy"] = codec_seconds / copy_seconds;
  state.counters["us_per_codec_round"] =
      codec_seconds * 1e6 / (static_cast<double>(state.iterations()) * kRounds);
  state.counters["bytes"] = static_cast<double>(encoded.size());
}
BENCHMARK(BM_BranchList1000_CodecVsCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
