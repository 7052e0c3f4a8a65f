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
// And: a snapshot plus a branch through quorvelfs-ctl on the volume that
// shows the tree, against `git worktree add` of the same repository on
// tmpfs (goal: at least 40 times faster), each command started directly as
// a person's shell starts it; sequential 256 MiB write and read on an
// offloaded volume against an in-memory one.
// Needs /dev/fuse, root, git, tar, grep and fuse-overlayfs; skipped otherwise.

#include "workload_mounts.hpp"

namespace quorvelfs_bench::workload {
namespace {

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
}  // namespace quorvelfs_bench::workload
