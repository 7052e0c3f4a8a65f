// Big directories and deep chains on a volume served by the quorvelfs
// program, against fuse-overlayfs and tmpfs in the same run.
// Over a lower tree of one directory of 20,000 names (goal: at most 2
// against fuse-overlayfs, the first run and the median alike):
//   - a listing of the directory, readdir to the end;
//   - a seek-and-list: one pass keeping each entry's telldir position,
//     then 2,000 seekdir to positions before and after the last, each
//     reading the entry there.
// And over one of 100,000 names: its listing (goal: at most 2 against
// fuse-overlayfs the first time), and a hundred opens of it by the user
// "nobody", each read one batch, with how much the server grows while they
// are open (goal: at most 64 MiB) and keeps once they closed.
// And over a lower tree that is one chain of directories, 100 and 500
// deep, each holding a file: `find` of the whole chain, against tmpfs
// (goal: a level costs the same whatever its depth, so the 500-deep run
// takes about five times the 100-deep one, and its ratio to tmpfs stays
// where the shallow one's is), the first run and the median; and
// `mkdir -p` of a new chain 500 and 1000 deep, against tmpfs (goal: the
// deeper run takes about twice the shallower).
// Needs /dev/fuse, root and fuse-overlayfs; skipped otherwise.

#include "workload_mounts.hpp"

namespace quorvelfs_bench::workload {
namespace {

// Reads the directory `directory` to its end; the number of names.
std::size_t list_directory(const fs::path& directory) {
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr)
    return 0;
  std::size_t names = 0;
  while (::readdir(stream) != nullptr)
    ++names;
  ::closedir(stream);
  return names;
}

// One pass over `directory` keeping each entry's position, then `seeks`
// seekdir to positions the pass kept, each reading the entry there; the
// number of seeks that found the entry they should.
std::size_t seek_and_list(const fs::path& directory, int seeks) {
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr)
    return 0;
  std::vector<std::pair<long, std::string>> positions;
  for (;;) {
    const long position = ::telldir(stream);
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr)
      break;
    positions.emplace_back(position, entry->d_name);
  }
  std::mt19937 random(20000);
  std::size_t found = 0;
  for (int seek = 0; seek < seeks && !positions.empty(); ++seek) {
    const auto& [position, name] =
        positions[std::uniform_int_distribution<std::size_t>(0, positions.size() - 1)(random)];
    ::seekdir(stream, position);
    const dirent* entry = ::readdir(stream);
    found += entry != nullptr && name == entry->d_name ? 1 : 0;
  }
  ::closedir(stream);
  return found;
}

// Times `work` on the big directory of `Tree` as each root shows it; skips
// when a run does not see every name.
template <class Tree>
void time_on_big_directory(benchmark::State& state,
                           const std::function<std::size_t(const fs::path&)>& work,
                           std::size_t expected) {
  if (const auto missing = missing_tools()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  if (!Tree::get().ready) {
    state.SkipWithError("could not make the big directory");
    return;
  }
  const Targets targets(Tree::get().lower);
  if (!targets.ready()) {
    state.SkipWithError("could not mount both volumes and copy the tree");
    return;
  }
  std::string missed;
  time_on_targets(
      state, targets, [](const fs::path&) {},
      [&](const fs::path& root) {
        const std::size_t got = work(root / "big");
        if (got != expected && missed.empty())
          missed = "a run on " + root.string() + " gave " + std::to_string(got) + " of " +
                   std::to_string(expected);
      });
  if (!missed.empty())
    state.SkipWithError(missed.c_str());
}

void BM_ListBigLowerDirectory(benchmark::State& state) {
  time_on_big_directory<BigDirectoryTree>(state, list_directory, BigDirectoryTree::kNames + 2);
}
BENCHMARK(BM_ListBigLowerDirectory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ListHugeLowerDirectory(benchmark::State& state) {
  time_on_big_directory<HugeDirectoryTree>(state, list_directory, HugeDirectoryTree::kNames + 2);
}
BENCHMARK(BM_ListHugeLowerDirectory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SeekAndListBigLowerDirectory(benchmark::State& state) {
  constexpr int kSeeks = 2000;
  time_on_big_directory<BigDirectoryTree>(
      state, [](const fs::path& directory) { return seek_and_list(directory, kSeeks); }, kSeeks);
}
BENCHMARK(BM_SeekAndListBigLowerDirectory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// `find` over a chain of directories as deep as the argument: each level
// is looked up, listed and its file stat'ed once, so the run costs in
// proportion to the depth where a request costs the same at every level.
void BM_FindDeepChain(benchmark::State& state) {
  if (const auto missing = missing_tools()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const int depth = static_cast<int>(state.range(0));
  const ChainTree& tree = ChainTree::get(depth);
  if (!tree.ready) {
    state.SkipWithError("could not make the chain of directories");
    return;
  }
  const Targets targets(tree.lower);
  if (!targets.ready()) {
    state.SkipWithError("could not mount both volumes and copy the tree");
    return;
  }
  std::string missed;
  time_on_targets(
      state, targets, [](const fs::path&) {},
      [&](const fs::path& root) {
        const Finished found = run_program({"find", (root / "d").string(), "-type", "f"});
        const auto files = std::ranges::count(found.output, '\n');
        if ((!found.succeeded || files != depth) && missed.empty())
          missed = "find on " + root.string() + " found " + std::to_string(files) + " of " +
                   std::to_string(depth) + " files";
      });
  if (!missed.empty())
    state.SkipWithError(missed.c_str());
}
BENCHMARK(BM_FindDeepChain)
    ->Arg(100)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// `mkdir -p` of a new chain of directories as deep as the argument, into
// a lower tree that has nothing there: each level is looked up (absent)
// and made once, so the run costs in proportion to the depth where a
// request costs the same at every level (goal: the 1000-deep run takes
// about twice the 500-deep one, its ratio to tmpfs where the shallow
// one's is). Each round makes a chain of its own name, so none is removed
// between rounds.
void BM_MakeDeepChain(benchmark::State& state) {
  if (const auto missing = missing_tools()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const int depth = static_cast<int>(state.range(0));
  const ChainTree& tree = ChainTree::get(1);
  if (!tree.ready) {
    state.SkipWithError("could not make the lower tree");
    return;
  }
  const Targets targets(tree.lower);
  if (!targets.ready()) {
    state.SkipWithError("could not mount both volumes and copy the tree");
    return;
  }
  int round = 0;
  std::string missed;
  time_on_targets(
      state, targets, [&](const fs::path&) { ++round; },
      [&](const fs::path& root) {
        fs::path chain = root / ("made-" + std::to_string(round));
        for (int level = 0; level < depth; ++level)
          chain /= "d";
        const Finished made = run_program({"mkdir", "-p", chain.string()});
        if ((!made.succeeded || !fs::is_directory(chain)) && missed.empty())
          missed =
              "mkdir -p on " + root.string() + " did not make " + std::to_string(depth) + " levels";
      });
  if (!missed.empty())
    state.SkipWithError(missed.c_str());
}
BENCHMARK(BM_MakeDeepChain)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The resident memory of process `pid`, in MiB; 0 when it cannot be read.
double resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:"))
      return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// The resident memory of process `pid` once it came back to within 8 MiB
// of `before`, or after ten seconds: the kernel tells the server that a
// process closed its descriptors in the background, after the process
// ended, and nothing outside the server sees when it has been told.
double resident_mib_once_back(pid_t pid, double before) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  double resident = resident_mib(pid);
  while (resident > before + 8 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    resident = resident_mib(pid);
  }
  return resident;
}

// A process of the user "nobody" holding `count` opens of `directory`,
// each read one batch, until it is let go.
class OpensByNobody {
 public:
  OpensByNobody(const fs::path& directory, int count) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(1);
      std::vector<char> batch(32768);
      for (int open = 0; open < count; ++open) {
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::syscall(SYS_getdents64, fd, batch.data(), batch.size()) <= 0)
          ::_exit(2);
      }
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) < 0)
        ::_exit(3);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    opened_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  OpensByNobody(const OpensByNobody&) = delete;
  OpensByNobody& operator=(const OpensByNobody&) = delete;
  ~OpensByNobody() { release(); }

  [[nodiscard]] bool opened() const { return opened_; }

  // Lets the opens go and waits for the process to end; whether it held
  // them all.
  bool release() {
    if (release_ >= 0) {
      ::close(release_);
      release_ = -1;
    }
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
      pid_ = -1;
    return opened_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool opened_ = false;
};

// A hundred opens of the huge lower directory by the user "nobody", each
// read one batch, on a volume just mounted: how much the server grows
// while they are open (goal: at most 64 MiB) and keeps once they closed,
// and how long the opens took.
void BM_HundredOpensOfAHugeLowerDirectory_ServerGrowth(benchmark::State& state) {
  if (const auto missing = missing_tools()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const HugeDirectoryTree& tree = HugeDirectoryTree::get();
  if (!tree.ready) {
    state.SkipWithError("could not make the huge directory");
    return;
  }
  Scratch scratch("quorvelfs-bench-opens");
  fs::permissions(scratch.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path mount_point = scratch.path() / "quorvel";
  double open_growth = 0;
  double kept_growth = 0;
  std::vector<Clock::duration> open_times;
  for (auto _ : state) {
    state.PauseTiming();
    const QuorvelMount quorvel(mount_point, {"--lower", tree.lower.string(), "--size", "8G"});
    if (!quorvel.ready()) {
      state.SkipWithError("could not mount the volume");
      return;
    }
    const double before = resident_mib(quorvel.pid());
    state.ResumeTiming();
    const auto start = Clock::now();
    OpensByNobody opens(mount_point / "big", 100);
    open_times.push_back(Clock::now() - start);
    state.PauseTiming();
    const double open = resident_mib(quorvel.pid());
    const bool held = opens.release();
    const double closed = resident_mib_once_back(quorvel.pid(), before);
    state.ResumeTiming();
    if (!held) {
      state.SkipWithError("nobody could not open and read the directory 100 times");
      return;
    }
    open_growth = std::max(open_growth, open - before);
    kept_growth = std::max(kept_growth, closed - before);
  }
  state.counters["growth_while_open_MiB"] = open_growth;
  state.counters["growth_kept_after_close_MiB"] = kept_growth;
  state.counters["hundred_opens_s"] = median_seconds(open_times);
}
BENCHMARK(BM_HundredOpensOfAHugeLowerDirectory_ServerGrowth)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace quorvelfs_bench::workload
