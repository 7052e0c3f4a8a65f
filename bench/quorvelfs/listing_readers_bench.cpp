// Many readers of big directories on one mounted volume: six processes'
// worth of readers, each listing its own directory of 60,000 names of 189
// bytes (about 12.8 MB a listing, six together past the 64 MiB the volume
// keeps of listings), against one reader of one such directory alone, in
// the same run; and how long a file create elsewhere on the volume waits
// meanwhile. Goals: each of the six within twice the lone reader, and no
// create past 100 ms. The same number of creates with nobody reading, in the
// same run, tells what the machine alone makes a create wait (on a shared
// machine the loop's thread may wait long for a processor). Needs
// /dev/fuse and the right to mount (root here).

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_mount.hpp"

namespace {

namespace fs = std::filesystem;
using quorvelfs_bench::BenchMount;
using quorvelfs_bench::skip_without_mount;
using Clock = std::chrono::steady_clock;

constexpr int kReaders = 6;
constexpr int kNamesPerDirectory = 60000;
constexpr std::size_t kNameBytes = 189;

std::string name_of(int index) {
  std::string name = "n" + std::to_string(index);
  name.resize(kNameBytes, 'x');
  return name;
}

bool make_directory_of_names(const fs::path& directory) {
  fs::create_directory(directory);
  for (int index = 0; index < kNamesPerDirectory; ++index) {
    const int made =
        ::open((directory / name_of(index)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (made < 0)
      return false;
    ::close(made);
  }
  return true;
}

// A name made and removed: the kernel drops the listing it keeps, and the
// volume lists the directory anew at the next read, as for a fresh reader.
void change(const fs::path& directory) {
  const fs::path passing = directory / "passing";
  ::close(::open(passing.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  ::unlink(passing.c_str());
}

// Makes a file in `directory`, named after `index`; the seconds it took.
double timed_create(const fs::path& directory, int index) {
  const fs::path made = directory / ("f" + std::to_string(index));
  const auto start = Clock::now();
  ::close(::open(made.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median, the one a hundredth of `seconds` took longer than, and the
// slowest, in milliseconds, as counters named `<prefix>_median_ms`,
// `<prefix>_p99_ms` and `<prefix>_slowest_ms`: the slowest alone is one
// create, which one stall of the machine decides.
void count_creates(benchmark::State& state, std::vector<double> seconds,
                   const std::string& prefix) {
  if (seconds.empty())
    return;
  std::ranges::sort(seconds);
  const auto at = [&](double share) {
    return seconds[static_cast<std::size_t>(share * static_cast<double>(seconds.size() - 1))] *
           1000;
  };
  state.counters[prefix + "_median_ms"] = at(0.5);
  state.counters[prefix + "_p99_ms"] = at(0.99);
  state.counters[prefix + "_slowest_ms"] = seconds.back() * 1000;
}

// The processor time this process has taken so far, user and system, in
// seconds: the readers and the mount's threads alike, as both run here.
double processor_seconds() {
  struct rusage used {};
  ::getrusage(RUSAGE_SELF, &used);
  const auto seconds = [](const timeval& at) {
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_usec) / 1e6;
  };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// Reads `directory` whole; the seconds it took.
double read_whole(const fs::path& directory) {
  const auto start = Clock::now();
  DIR* stream = ::opendir(directory.c_str());
  std::size_t entries = 0;
  while (stream != nullptr && ::readdir(stream) != nullptr)
    ++entries;
  if (stream != nullptr)
    ::closedir(stream);
  benchmark::DoNotOptimize(entries);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SixReadersOfBigDirectories_VsOneAlone(benchmark::State& state) {
  const BenchMount mount(std::uintmax_t{1} << 18);
  if (skip_without_mount(state, mount))
    return;
  std::vector<fs::path> directories;
  for (int reader = 0; reader < kReaders; ++reader) {
    directories.push_back(mount.mount_point() / ("d" + std::to_string(reader)));
    if (!make_directory_of_names(directories.back())) {
      state.SkipWithError("could not make the directories' names");
      return;
    }
  }
  const fs::path elsewhere = mount.mount_point() / "elsewhere";
  fs::create_directory(elsewhere);

  double lone_seconds = 0;
  double lone_processor = 0;
  double six_processor = 0;
  double slowest_of_six = 0;
  std::vector<double> reader_seconds(kReaders);
  std::vector<double> create_seconds;
  std::vector<double> alone_seconds;
  int creates = 0;
  for (auto _ : state) {
    change(directories[0]);
    const double lone_start = processor_seconds();
    lone_seconds += read_whole(directories[0]);
    lone_processor += processor_seconds() - lone_start;

    for (const fs::path& directory : directories)
      change(directory);
    const double six_start = processor_seconds();
    std::atomic<int> reading = kReaders;
    std::vector<double> took(kReaders);
    std::vector<std::jthread> readers;
    for (int reader = 0; reader < kReaders; ++reader)
      readers.emplace_back([&, reader] {
        took[reader] = read_whole(directories[reader]);
        --reading;
      });
    // Creates one file after another while any reader reads.
    const std::size_t before = create_seconds.size();
    while (reading > 0)
      create_seconds.push_back(timed_create(elsewhere, creates++));
    readers.clear();
    six_processor += processor_seconds() - six_start;
    // As many again with nobody reading; what they cost the processors is
    // taken from the six listings' cost, which the creates meanwhile added to.
    const double alone_start = processor_seconds();
    for (std::size_t made = before; made < create_seconds.size(); ++made)
      alone_seconds.push_back(timed_create(elsewhere, creates++));
    six_processor -= processor_seconds() - alone_start;
    slowest_of_six += *std::ranges::max_element(took);
    for (int reader = 0; reader < kReaders; ++reader)
      reader_seconds[reader] += took[reader];
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["lone_reader_s"] = lone_seconds / runs;
  state.counters["slowest_of_six_s"] = slowest_of_six / runs;
  state.counters["slowest_of_six_vs_lone_ratio"] = slowest_of_six / lone_seconds;
  // What a listing costs the processors, readers and mount together: six
  // listings at once cost more than six lone ones when they get in each
  // other's way (a listing dropped and made again, a lock waited for), and
  // on two processors they cannot end sooner than this allows.
  state.counters["lone_processor_s"] = lone_processor / runs;
  state.counters["six_processor_vs_six_lone_ratio"] = six_processor / (kReaders * lone_processor);
  // Each reader's own ratio, over the runs.
  for (int reader = 0; reader < kReaders; ++reader)
    state.counters["reader" + std::to_string(reader) + "_vs_lone_ratio"] =
        reader_seconds[reader] / lone_seconds;
  state.counters["creates_meanwhile"] = static_cast<double>(create_seconds.size());
  count_creates(state, std::move(create_seconds), "create_meanwhile");
  count_creates(state, std::move(alone_seconds), "create_alone");
}
BENCHMARK(BM_SixReadersOfBigDirectories_VsOneAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
