#pragma once
// What the whole-tree workload benchmarks share: the volume served by the
// quorvelfs program over a lower tree, fuse-overlayfs over the same tree,
// a plain tmpfs copy, the generated lower trees, and the round-robin timing
// of one command on each, reported as medians and ratios in one run.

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

namespace quorvelfs_bench::workload {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a shell command; true when it exits 0.
inline bool run(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

inline std::string sh_quoted(const fs::path& path) {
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
inline Finished run_program(const std::vector<std::string>& argv) {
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

inline std::optional<std::string> missing_tools() {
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

inline bool skipped(benchmark::State& state) {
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

inline double median_seconds(std::vector<Clock::duration> runs) {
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
inline void time_on_targets(benchmark::State& state, const Targets& targets,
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

}  // namespace quorvelfs_bench::workload
