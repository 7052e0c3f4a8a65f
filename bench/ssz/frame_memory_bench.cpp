// Memory of 32 frame readers whose peers sent only a length word announcing
// the largest body, against 32 readers whose peers sent nothing, measured in
// the same run: a reader grows the body as bytes arrive, so an announced
// length alone should cost next to nothing. Reports `resident_ratio` (the
// process's resident memory with the stalled frames over that with the idle
// peers; goal at most 1.1) and the heap bytes each stalled frame holds.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "qv_base/unique_fd.hpp"
#include "qv_ssz/frame.hpp"

namespace {

constexpr int kConnections = 32;
constexpr std::size_t kLargestBody = 16 * 1024 * 1024;
const qv_ssz::FrameFormat kFormat{qv_ssz::ByteOrder::little_endian, kLargestBody};

struct Memory {
  double resident_bytes = 0;
  double heap_bytes = 0;
};

Memory memory_now() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total_pages = 0;
  std::size_t resident_pages = 0;
  if (!(statm >> total_pages >> resident_pages))
    std::abort();
  return Memory{
      .resident_bytes = static_cast<double>(resident_pages * ::sysconf(_SC_PAGESIZE)),
      .heap_bytes = static_cast<double>(::mallinfo2().uordblks),
  };
}

// Reads one frame from `fd`, counting `waiting` down when it is about to
// wait for more than the first `bytes_before_waiting` bytes: by then
// whatever it made room for is held.
void read_one_frame(int fd, std::size_t bytes_before_waiting, std::latch& waiting) {
  std::size_t received = 0;
  bool counted = false;
  const qv_ssz::ReadSome read_some =
      [&](std::span<std::uint8_t> into) -> std::expected<std::size_t, std::error_code> {
    if (!counted && received >= bytes_before_waiting) {
      counted = true;
      waiting.count_down();
    }
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got < 0)
      return std::unexpected(std::error_code(errno, std::system_category()));
    received += static_cast<std::size_t>(got);
    return static_cast<std::size_t>(got);
  };
  static_cast<void>(qv_ssz::read_frame(read_some, kFormat));
  if (!counted)
    waiting.count_down();
}

// The memory of `kConnections` readers, each blocked on a peer that has
// sent `sent` and nothing more; the peers then hang up.
Memory memory_with_readers(const std::vector<std::uint8_t>& sent) {
  std::array<qv_base::UniqueFd, kConnections> peers;
  std::vector<std::jthread> readers;
  std::latch waiting(kConnections);
  for (qv_base::UniqueFd& peer : peers) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      std::abort();
    peer.reset(ends[0]);
    if (!sent.empty() &&
        ::write(peer.get(), sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
      std::abort();
    }
    readers.emplace_back([reader = qv_base::UniqueFd(ends[1]), &sent, &waiting] {
      read_one_frame(reader.get(), sent.size(), waiting);
    });
  }
  waiting.wait();
  const Memory held = memory_now();
  for (qv_base::UniqueFd& peer : peers)
    peer.reset();
  readers.clear();  // joins: every reader has seen its peer hang up
  return held;
}

void BM_StalledFramesOverIdlePeers(benchmark::State& state) {
  const auto header = qv_ssz::encode_frame_header(kLargestBody, kFormat.order);
  const std::vector<std::uint8_t> length_word(header.begin(), header.end());
  Memory idle;
  Memory stalled;
  for (auto _ : state) {
    const Memory with_idle = memory_with_readers({});
    const Memory with_stalled = memory_with_readers(length_word);
    idle.resident_bytes += with_idle.resident_bytes;
    idle.heap_bytes += with_idle.heap_bytes;
    stalled.resident_bytes += with_stalled.resident_bytes;
    stalled.heap_bytes += with_stalled.heap_bytes;
  }
  const double samples = static_cast<double>(state.iterations());
  state.counters["resident_ratio"] = stalled.resident_bytes / idle.resident_bytes;
  state.counters["resident_kib_idle"] = idle.resident_bytes / samples / 1024;
  state.counters["heap_bytes_per_stalled_frame"] =
      (stalled.heap_bytes - idle.heap_bytes) / samples / kConnections;
}
BENCHMARK(BM_StalledFramesOverIdlePeers)->Iterations(10);

}  // namespace
