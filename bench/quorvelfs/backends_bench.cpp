// The content backends against the host's own primitives, timed in the
// same run and reported as ratios: 4 KiB random I/O through the
// host-directory backend against pread/pwrite on the same blob files (with
// and without its cache of open files), bump-allocator writes and reads
// against memcpy into a mapping, and write block maps on a content of 10^5
// extents against one of 10^2.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quorvelfs_core/bump_allocator/backend.hpp"
#include "quorvelfs_core/device_allocator/backend.hpp"
#include "quorvelfs_core/storage/host_fs_backend.hpp"
#include "seconds_of.hpp"

namespace {

namespace fs = std::filesystem;
using quorvelfs_bench::seconds_of;
using quorvelfs_core::ContentId;

constexpr std::size_t kBlock = 4096;
constexpr int kOperations = 20'000;

// Owns a fresh directory and deletes it with its contents on destruction. The benchmarks that use
// it declare it before the backend, so the backend is destroyed first and its files go afterwards.
struct ScratchDir {
  ScratchDir() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "quorvelfs-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() { fs::remove_all(path); }
  fs::path path;
};

// Where each operation goes: a content, a block-aligned offset, read or write.
struct Access {
  std::size_t content;
  std::uint64_t offset;
  bool write;
};

std::vector<Access> random_accesses(std::size_t contents, std::uint64_t blocks_per_content) {
  // The fixed seed gives the same sequence on every run, so the cache=256 and cache=0 runs replay
  // identical accesses.
  std::mt19937_64 random(42);
  std::vector<Access> accesses;
  for (int i = 0; i < kOperations; ++i) {
    // Braces evaluate their initializers left to right, so the three draws come in a defined
    // order. The modulus keeps a whole block inside the content: with 64 blocks the highest offset
    // is 63 * 4096 = 258048, and the access ends at 262144, the content's size.
    accesses.push_back(
        {random() % contents, (random() % blocks_per_content) * kBlock, random() % 2 == 0});
  }
  return accesses;
}

void BM_HostFsRandom4KiB_VsPreadPwrite(benchmark::State& state) {
  constexpr std::size_t kContents = 64;
  constexpr std::uint64_t kBlocksPerContent = 64;
  // A capacity of 256 exceeds the 64 contents, so there is room for a handle to every blob file; 0
  // leaves room for none.
  const std::size_t cache = static_cast<std::size_t>(state.range(0));
  ScratchDir scratch;
  auto backend =
      quorvelfs_core::storage::HostFsBackend::with_handle_cache_capacity(scratch.path, cache)
          .value();
  std::vector<ContentId> ids;
  std::vector<int> fds;
  const std::string filler(kBlocksPerContent * kBlock, 'f');
  for (std::size_t i = 0; i < kContents; ++i) {
    ids.push_back(backend->allocate(filler).value());
    // The baseline opens the backend's own blob files once, outside the timing, so both sides
    // touch the same data and the host side pays nothing for opening.
    fds.push_back(::open(backend->content_path(ids.back()).c_str(), O_RDWR | O_CLOEXEC));
  }
  const std::vector<Access> accesses = random_accesses(kContents, kBlocksPerContent);
  std::string block(kBlock, 'w');
  double backend_seconds = 0;
  double host_seconds = 0;
  for (auto _ : state) {
    backend_seconds += seconds_of([&] {
      for (const Access& access : accesses) {
        if (access.write)
          benchmark::DoNotOptimize(backend->write(ids[access.content], access.offset, block));
        else
          benchmark::DoNotOptimize(backend->read(ids[access.content], access.offset, block));
      }
    });
    host_seconds += seconds_of([&] {
      for (const Access& access : accesses) {
        const int fd = fds[access.content];
        const auto at = static_cast<off_t>(access.offset);
        if (access.write)
          benchmark::DoNotOptimize(::pwrite(fd, block.data(), block.size(), at));
        else
          benchmark::DoNotOptimize(::pread(fd, block.data(), block.size(), at));
      }
    });
  }
  for (const int fd : fds)
    ::close(fd);
  state.counters["hostfs_vs_pread_ratio"] = backend_seconds / host_seconds;
  // Total seconds become microseconds per access: 1 s over 10 iterations gives 1e6 / (10 * 20000)
  // = 5.
  state.counters["us_per_op_hostfs"] =
      backend_seconds * 1e6 / (static_cast<double>(state.iterations()) * kOperations);
}
BENCHMARK(BM_HostFsRandom4KiB_VsPreadPwrite)
    ->ArgName("cache")
    ->Arg(256)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_BumpWriteRead4KiB_VsMemcpy(benchmark::State& state) {
  constexpr std::size_t kContents = 1024;
  constexpr std::uint64_t kBlocksPerContent = 4;
  constexpr std::uint64_t kBytes = kContents * kBlocksPerContent * kBlock;
  ScratchDir scratch;
  auto backend = quorvelfs_core::bump_allocator::BumpAllocatorBackend::from_size(
                     scratch.path / "backing.raw", kBytes, kBlock)
                     .value();
  std::vector<ContentId> ids;
  const std::string filler(kBlocksPerContent * kBlock, 'f');
  for (std::size_t i = 0; i < kContents; ++i)
    ids.push_back(backend->allocate(filler).value());
  // The baseline: the same copies straight into a mapping of a file.
  const fs::path plain = scratch.path / "plain.raw";
  const int fd = ::open(plain.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The new file is empty. It needs its full length before the mapping is touched, since access to
  // pages past the end of a file raises SIGBUS.
  static_cast<void>(::ftruncate(fd, static_cast<off_t>(kBytes)));
  auto* mapping =
      static_cast<char*>(::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  // Touches every page beforehand, so that first-touch page faults stay out of the memcpy time.
  std::memset(mapping, 'f', kBytes);
  const std::vector<Access> accesses = random_accesses(kContents, kBlocksPerContent);
  std::string block(kBlock, 'w');
  std::string back(kBlock, '\0');
  double backend_seconds = 0;
  double memcpy_seconds = 0;
  for (auto _ : state) {
    backend_seconds += seconds_of([&] {
      for (const Access& access : accesses) {
        // Each access is a write followed by a read of the same block; the access's write flag is
        // not consulted here.
        benchmark::DoNotOptimize(backend->write(ids[access.content], access.offset, block));
        benchmark::DoNotOptimize(backend->read(ids[access.content], access.offset, back));
      }
    });
    memcpy_seconds += seconds_of([&] {
      for (const Access& access : accesses) {
        // Contents lie end to end in the mapping: content 3 at offset 8192 is at 3 * 16384 + 8192
        // = 57344. The last possible block ends at exactly kBytes.
        char* at = mapping + access.content * kBlocksPerContent * kBlock + access.offset;
        std::memcpy(at, block.data(), kBlock);
        std::memcpy(back.data(), at, kBlock);
        benchmark::ClobberMemory();
      }
    });
  }
  ::munmap(mapping, kBytes);
  ::close(fd);
  state.counters["bump_vs_memcpy_ratio"] = backend_seconds / memcpy_seconds;
}
BENCHMARK(BM_BumpWriteRead4KiB_VsMemcpy)->Unit(benchmark::kMillisecond);

// A content whose every other block was mapped by its own write map, so
// that it holds `extents` separate extents.
ContentId fragmented(quorvelfs_core::device_allocator::DeviceAllocatorBackend& backend,
                     std::uint64_t extents) {
  const ContentId id = backend.allocate("").value();
  for (std::uint64_t i = 0; i < extents; ++i) {
    // Blocks 0, 2, 4 and so on are mapped, at offsets 0, 8192, 16384; the unmapped 4096 bytes
    // between them keep neighbouring extents from joining. complete_io follows for the same range
    // before the next map.
    static_cast<void>(
        backend.blockmap_file(quorvelfs_core::BranchId{}, id, 2 * i * kBlock, kBlock, true));
    backend.complete_io(id, 2 * i * kBlock, kBlock);
  }
  return id;
}

void BM_WriteBlockMap_1e5_Vs_1e2Extents(benchmark::State& state) {
  constexpr std::uint64_t kMany = 100'000;
  constexpr std::uint64_t kFew = 100;
  auto backend = quorvelfs_core::device_allocator::DeviceAllocatorBackend::create(
                     std::uint64_t{1} << 40, kBlock)
                     .value();
  const ContentId many = fragmented(*backend, kMany);
  const ContentId few = fragmented(*backend, kFew);
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> many_offsets;
  std::vector<std::uint64_t> few_offsets;
  for (int i = 0; i < kOperations; ++i) {
    // Doubling the index gives an even block, so each timed map hits a block that fragmented()
    // mapped and not a gap: index 7 gives 2 * 7 * 4096 = 57344. Both lists hold 20000 offsets, so
    // their times compare directly.
    many_offsets.push_back(2 * (random() % kMany) * kBlock);
    few_offsets.push_back(2 * (random() % kFew) * kBlock);
  }
  const auto maps = [&](ContentId id, const std::vector<std::uint64_t>& offsets) {
    for (const std::uint64_t offset : offsets) {
      benchmark::DoNotOptimize(
          backend->blockmap_file(quorvelfs_core::BranchId{}, id, offset, kBlock, true));
    }
  };
  double many_seconds = 0;
  double few_seconds = 0;
  for (auto _ : state) {
    many_seconds += seconds_of([&] { maps(many, many_offsets); });
    few_seconds += seconds_of([&] { maps(few, few_offsets); });
  }
  // Close to 1 when the cost of a map does not depend on how many extents the content has.
  state.counters["1e5_vs_1e2_ratio"] = many_seconds / few_seconds;
}
BENCHMARK(BM_WriteBlockMap_1e5_Vs_1e2Extents)->Unit(benchmark::kMillisecond);

}  // namespace
