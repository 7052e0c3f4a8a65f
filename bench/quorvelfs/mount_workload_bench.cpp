// Whole-tree workloads on a volume served by the quorvelfs program over a
// lower tree, against fuse-overlayfs over the same lower tree and against a
// plain copy of it on tmpfs, timed round-robin in the same run; each
// reports the median seconds and the ratios (goals: at most 1 against
// fuse-overlayfs, at most 3 against native), and beside them the first
// run's, on volumes just mounted. The lower tree is a generated,
// committed git repository of 20,000 files in 1,500 directories
// (make_tree.py, fixed seed):
//   - untar of the same tree into a new directory of each;
//   - `git status` of the tree the lower shows;
//   - `grep -r` of a word some of its files hold.
// The volume's own branch directory at its root is left out of the grep,
// as a user searching the work tree would.
// And over a lower tree of one directory of 20,000 names (goal: at most 2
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
// And: a snapshot plus a branch through quorvelfs-ctl on the volume that
// shows the tree, against `git worktree add` of the same repository on
// tmpfs (goal: at least 40 times faster), each command started directly as
// a person's shell starts it; sequential 256 MiB write and read on an
// offloaded volume against an in-memory one.
// Needs /dev/fuse, root, git, tar, grep and fuse-overlayfs; skipped otherwise.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a shell command; true when it exits 0.
bool run(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string sh_quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// A program run to its end without a shell.
struct Finished {
  bool succeeded = false;  // it started and exited 0
  std::string output;      // its standard output
  Clock::duration cpu{};   // its user and system time
};

// Starts `argv` (the program found on PATH) the way a shell starts a
// command, with nothing in between whose start would be timed too, and
// waits for it; standard error is discarded.
Finished run_program(const std::vector<std::string>& argv) {
  Finished finished;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0)
    return finished;
  std::vector<char*> raw;
  for (const std::string& word : argv)
    raw.push_back(const_cast<char*>(word.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::array<char, 4096> chunk{};
  for (ssize_t got = 0; (got = ::read(output[0], chunk.data(), chunk.size())) > 0;)
    finished.output.append(chunk.data(), static_cast<std::size_t>(got));
  ::close(output[0]);
  if (spawned != 0)
    return finished;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid)
    return finished;
  const auto time_of = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  finished.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  finished.cpu = std::chrono::duration_cast<Clock::duration>(time_of(usage.ru_utime) +
                                                             time_of(usage.ru_stime));
  return finished;
}

// A scratch directory on tmpfs, removed with everything in it.
class Scratch {
 public:
  explicit Scratch(const char* name) {
    std::string pattern = std::string("/dev/shm/") + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty())
      fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `quorvelfs mount` in a child process until the owner goes.
class QuorvelMount {
 public:
  QuorvelMount(const fs::path& mount_point, const std::vector<std::string>& options) {
    fs::create_directories(mount_point);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
      return;
    std::vector<std::string> argv = {QV_QUORVELFS_PROGRAM, "mount"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(mount_point.string());
    std::vector<char*> raw;
    for (std::string& word : argv)
      raw.push_back(word.data());
    raw.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    FILE* out = ::fdopen(pipe_fds[0], "r");
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), out) != nullptr) {
      if (std::string(line.data()).starts_with("quorvelfs: serving")) {
        ready_ = true;
        break;
      }
    }
    output_ = out;
  }
  QuorvelMount(const QuorvelMount&) = delete;
  QuorvelMount& operator=(const QuorvelMount&) = delete;
  ~QuorvelMount() {
    if (pid_ > 0) {
      ::kill(pid_, SIGINT);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (output_ != nullptr)
      std::fclose(output_);
  }
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  bool ready_ = false;
};

// fuse-overlayfs over `lower`, upper and work on tmpfs.
class OverlayMount {
 public:
  OverlayMount(const fs::path& scratch, const fs::path& lower) : merged_(scratch / "merged") {
    for (const char* name : {"upper", "work", "merged"})
      fs::create_directories(scratch / name);
    mounted_ = run("fuse-overlayfs -o lowerdir=" + lower.string() +
                   ",upperdir=" + (scratch / "upper").string() +
                   ",workdir=" + (scratch / "work").string() + " " + sh_quoted(merged_));
  }
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;
  ~OverlayMount() {
    if (mounted_)
      run("umount " + sh_quoted(merged_));
  }
  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const fs::path& merged() const { return merged_; }

 private:
  fs::path merged_;
  bool mounted_ = false;
};

// The generated tree, committed in a git repository, as a tarball; made
// once per process.
struct TreeArchive {
  Scratch scratch{"quorvelfs-bench-tree"};
  fs::path repo;  // the lower tree of both overlays; never written
  fs::path tarball;
  bool ready = false;

  TreeArchive() {
    repo = scratch.path() / "repo";
    ready =
        run("python3 " + sh_quoted(QV_MAKE_TREE_SCRIPT) + " " + sh_quoted(repo)) &&
        run("git -C " + sh_quoted(repo) + " init -q -b main && git -C " + sh_quoted(repo) +
            " add -A && git -C " + sh_quoted(repo) +
            " -c user.name=B -c user.email=b@example.invalid commit -q -m tree") &&
        run("tar -C " + sh_quoted(repo) + " -cf " + sh_quoted(scratch.path() / "tree.tar") + " .");
    tarball = scratch.path() / "tree.tar";
  }
  static const TreeArchive& get() {
    static const TreeArchive archive;
    return archive;
  }
};

std::optional<std::string> missing_tools() {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
    return "needs /dev/fuse and root to mount";
  for (const char* tool : {"git", "tar", "grep", "fuse-overlayfs", "python3"}) {
    if (!run(std::string("command -v ") + tool))
      return std::string(tool) + " is not on PATH";
  }
  return std::nullopt;
}

// A lower tree of one directory, "big", of `kNames` empty files, open to
// every user; made once per process.
template <int kCount>
struct DirectoryTree {
  static constexpr int kNames = kCount;
  Scratch scratch{"quorvelfs-bench-big-directory"};
  fs::path lower;
  bool ready = false;

  DirectoryTree() {
    lower = scratch.path() / "lower";
    ready = run("mkdir -p " + sh_quoted(lower / "big") + " && cd " + sh_quoted(lower / "big") +
                " && seq -f 'entry-with-a-name-of-some-length-%05g' 1 " + std::to_string(kNames) +
                " | xargs touch && chmod 0755 " + sh_quoted(scratch.path()));
  }
  static const DirectoryTree& get() {
    static const DirectoryTree tree;
    return tree;
  }
};
using BigDirectoryTree = DirectoryTree<20000>;
using HugeDirectoryTree = DirectoryTree<100000>;

// A lower tree that is one chain of `depth` directories "d", each holding
// a file "f", open to every user; made once per depth and process.
struct ChainTree {
  Scratch scratch{"quorvelfs-bench-chain"};
  fs::path lower;
  bool ready = false;

  explicit ChainTree(int depth) {
    lower = scratch.path() / "lower";
    fs::path at = lower;
    std::error_code error;
    for (int level = 0; level < depth && !error; ++level) {
      at /= "d";
      fs::create_directories(at, error);
      if (!error)
        std::ofstream(at / "f") << level << '\n';
    }
    ready = !error && run("chmod 0755 " + sh_quoted(scratch.path()));
  }
  static const ChainTree& get(int depth) {
    static std::map<int, std::unique_ptr<ChainTree>> trees;
    auto& tree = trees[depth];
    if (!tree)
      tree = std::make_unique<ChainTree>(depth);
    return *tree;
  }
};

// Three places the same work runs on, each iteration in turn: both
// overlays show the lower tree, and native is a copy of it on tmpfs (so
// that git, which may rewrite its index, never changes the lower under the
// two mounts). The lower tree is the generated repository unless another
// is given.
struct Targets {
  Scratch scratch{"quorvelfs-bench"};
  std::optional<QuorvelMount> quorvel;
  std::optional<OverlayMount> overlay;
  fs::path tmpfs;
  bool copied = false;

  explicit Targets(const fs::path& lower = TreeArchive::get().repo) {
    quorvel.emplace(scratch.path() / "quorvel",
                    std::vector<std::string>{"--lower", lower.string(), "--size", "8G"});
    overlay.emplace(scratch.path() / "overlay", lower);
    tmpfs = scratch.path() / "tmpfs";
    copied = run("cp -a " + sh_quoted(lower) + " " + sh_quoted(tmpfs));
  }
  [[nodiscard]] bool ready() const { return quorvel->ready() && overlay->mounted() && copied; }
  [[nodiscard]] std::array<fs::path, 3> roots() const {
    return {scratch.path() / "quorvel", overlay->merged(), tmpfs};
  }
};

bool skipped(benchmark::State& state) {
  if (const auto missing = missing_tools()) {
    state.SkipWithError(missing->c_str());
    return true;
  }
  if (!TreeArchive::get().ready) {
    state.SkipWithError("could not generate and commit the tree");
    return true;
  }
  return false;
}

double median_seconds(std::vector<Clock::duration> runs) {
  if (runs.empty())
    return 0;
  std::ranges::sort(runs);
  const std::size_t middle = runs.size() / 2;
  const Clock::duration median =
      runs.size() % 2 == 1 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
  return std::chrono::duration<double>(median).count();
}

// Times `work` on each root in turn, once per iteration; `prepare` runs
// untimed before each. Reports the median seconds of a run and the two
// ratios.
void time_on_targets(benchmark::State& state, const Targets& targets,
                     const std::function<void(const fs::path&)>& prepare,
                     const std::function<void(const fs::path&)>& work) {
  std::array<std::vector<Clock::duration>, 3> runs{};
  const auto roots = targets.roots();
  for (auto _ : state) {
    for (std::size_t at = 0; at < roots.size(); ++at) {
      state.PauseTiming();
      prepare(roots[at]);
      state.ResumeTiming();
      const auto start = Clock::now();
      work(roots[at]);
      runs[at].push_back(Clock::now() - start);
    }
  }
  const auto seconds = [&](std::size_t at) { return median_seconds(runs[at]); };
  state.counters["quorvelfs_s"] = seconds(0);
  state.counters["fuse_overlayfs_s"] = seconds(1);
  state.counters["tmpfs_s"] = seconds(2);
  state.counters["vs_fuse_overlayfs_ratio"] = seconds(0) / seconds(1);
  state.counters["vs_tmpfs_ratio"] = seconds(0) / seconds(2);
  // The median is of warm runs; the first, on volumes just mounted, is
  // what a user meets after each mount, so it is shown beside it.
  if (!runs[0].empty() && !runs[1].empty()) {
    const auto first = [&](std::size_t at) {
      return std::chrono::duration<double>(runs[at].front()).count();
    };
    state.counters["first_quorvelfs_s"] = first(0);
    state.counters["first_fuse_overlayfs_s"] = first(1);
    state.counters["first_vs_fuse_overlayfs_ratio"] = first(0) / first(1);
  }
}

std::string untar_into(const fs::path& root, const std::string& name) {
  const fs::path tree = root / name;
  run("rm -rf " + sh_quoted(tree) + " && mkdir -p " + sh_quoted(tree));
  run("tar -C " + sh_quoted(tree) + " -xf " + sh_quoted(TreeArchive::get().tarball));
  return tree.string();
}

void BM_UntarTree(benchmark::State& state) {
  if (skipped(state))
    return;
  const Targets targets;
  if (!targets.ready()) {
    state.SkipWithError("could not mount both volumes");
    return;
  }
  int round = 0;
  time_on_targets(
      state, targets, [&](const fs::path&) { ++round; },
      [&](const fs::path& root) { untar_into(root, "untar-" + std::to_string(round)); });
}
BENCHMARK(BM_UntarTree)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// Times the command that `command_on` gives for the tree each root shows
// (the first round reads the lower tree cold, later ones warm).
void time_command_on_tree(benchmark::State& state,
                          const std::function<std::string(const fs::path& tree)>& command_on) {
  if (skipped(state))
    return;
  const Targets targets;
  if (!targets.ready()) {
    state.SkipWithError("could not mount both volumes and copy the tree");
    return;
  }
  time_on_targets(
      state, targets, [](const fs::path&) {}, [&](const fs::path& root) { run(command_on(root)); });
}

void BM_GitStatusOfTree(benchmark::State& state) {
  time_command_on_tree(state, [](const fs::path& tree) {
    return "git -C " + sh_quoted(tree) + " status --porcelain";
  });
}
BENCHMARK(BM_GitStatusOfTree)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

void BM_GrepOfTree(benchmark::State& state) {
  time_command_on_tree(state, [](const fs::path& tree) {
    return "grep -r --exclude-dir=.git --exclude-dir=branches -l quorvelneedle " + sh_quoted(tree);
  });
}
BENCHMARK(BM_GrepOfTree)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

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

// A snapshot and a branch of the mount holding the tree, against a git
// worktree of the same tree on tmpfs: the median wall time of a round, and
// the median user and system time the commands took.
void BM_SnapshotAndBranch_VsGitWorktreeAdd(benchmark::State& state) {
  if (skipped(state))
    return;
  const Targets targets;
  if (!targets.ready()) {
    state.SkipWithError("could not mount both volumes");
    return;
  }
  const std::string mount = targets.roots()[0].string();
  const std::string repo = targets.tmpfs.string();
  const std::string ctl = QV_QUORVELFS_CTL_PROGRAM;
  std::vector<Clock::duration> branch_times, branch_cpu, worktree_times, worktree_cpu;
  int round = 0;
  for (auto _ : state) {
    ++round;
    auto start = Clock::now();
    const Finished snapshot = run_program({ctl, mount, "snapshot-create"});
    const std::string id = snapshot.output.substr(0, snapshot.output.find('\t'));
    const Finished branch = run_program({ctl, mount, "branch-create", id});
    branch_times.push_back(Clock::now() - start);
    branch_cpu.push_back(snapshot.cpu + branch.cpu);

    start = Clock::now();
    const Finished worktree =
        run_program({"git", "-C", repo, "worktree", "add", "-q",
                     (targets.scratch.path() / ("worktree-" + std::to_string(round))).string()});
    worktree_times.push_back(Clock::now() - start);
    worktree_cpu.push_back(worktree.cpu);
    if (!snapshot.succeeded || !branch.succeeded || !worktree.succeeded) {
      state.SkipWithError("a snapshot, branch or worktree could not be made");
      return;
    }
  }
  state.counters["snapshot_and_branch_s"] = median_seconds(branch_times);
  state.counters["snapshot_and_branch_cpu_s"] = median_seconds(branch_cpu);
  state.counters["git_worktree_add_s"] = median_seconds(worktree_times);
  state.counters["git_worktree_add_cpu_s"] = median_seconds(worktree_cpu);
  state.counters["worktree_over_branch_speedup"] =
      median_seconds(worktree_times) / median_seconds(branch_times);
}
BENCHMARK(BM_SnapshotAndBranch_VsGitWorktreeAdd)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// Sequential 256 MiB written and read back with dd, offloaded against in
// memory.
void BM_Sequential256MiB_OffloadedVsInMemory(benchmark::State& state) {
  if (const auto missing = missing_tools()) {
    state.SkipWithError(missing->c_str());
    return;
  }
  const Scratch scratch("quorvelfs-bench-io");
  const QuorvelMount offloaded(scratch.path() / "offloaded", {"--offloaded", "--size", "2G"});
  const QuorvelMount in_memory(scratch.path() / "memory", {"--size", "2G"});
  if (!offloaded.ready() || !in_memory.ready()) {
    state.SkipWithError("could not mount both volumes");
    return;
  }
  const auto write_and_read = [](const fs::path& root, Clock::duration& write_time,
                                 Clock::duration& read_time) {
    const std::string file = sh_quoted(root / "big.bin");
    auto start = Clock::now();
    run("dd if=/dev/zero of=" + file + " bs=1M count=256 conv=fsync");
    write_time += Clock::now() - start;
    run("echo 3 > /proc/sys/vm/drop_caches");
    start = Clock::now();
    run("dd if=" + file + " of=/dev/null bs=1M");
    read_time += Clock::now() - start;
    run("rm -f " + file);
  };
  Clock::duration offloaded_write{}, offloaded_read{}, memory_write{}, memory_read{};
  for (auto _ : state) {
    write_and_read(scratch.path() / "offloaded", offloaded_write, offloaded_read);
    write_and_read(scratch.path() / "memory", memory_write, memory_read);
  }
  const auto mib_per_s = [&](Clock::duration d) {
    return 256.0 * state.iterations() / std::chrono::duration<double>(d).count();
  };
  state.counters["offloaded_write_MiB_per_s"] = mib_per_s(offloaded_write);
  state.counters["offloaded_read_MiB_per_s"] = mib_per_s(offloaded_read);
  state.counters["in_memory_write_MiB_per_s"] = mib_per_s(memory_write);
  state.counters["in_memory_read_MiB_per_s"] = mib_per_s(memory_read);
  state.counters["write_offloaded_over_in_memory_time_ratio"] =
      mib_per_s(memory_write) / mib_per_s(offloaded_write);
  state.counters["read_offloaded_over_in_memory_time_ratio"] =
      mib_per_s(memory_read) / mib_per_s(offloaded_read);
}
BENCHMARK(BM_Sequential256MiB_OffloadedVsInMemory)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
