#pragma once
// The writer the crash tests kill: it opens the persistent engine kept in a
// store directory and changes it step after step, each step committed
// before it is reported, until it is killed. It runs in a child process of
// its own (run_crash_writer never returns).
//
// On `report`, one line each: "ready" once the engine is open;
// "begin <n> <step>" before a step and "done <n> [<new id>]" once its
// commit returned; "fail <why>" when something refused. Steps:
//   write <branch> <path> <hex bytes>              the file's whole content
//   overwrite <branch> <path> <offset> <hex bytes>  bytes written in place
//   rename <branch> <from> <to>                    to a name not taken
//   delete <branch> <path>
//   snapshot <branch>                              done names the snapshot
//   branch <snapshot>                              done names the branch
// With a stage, the nth time a store write reaches it the writer reports
// "hook <stage>" and waits there to be killed.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quorvelfs_core/vfs/fs_core.hpp"

namespace quorvelfs_core::testing::crash {

using quorvelfs_core::BranchId;
using quorvelfs_core::CommitStage;
using quorvelfs_core::FsConfig;
using quorvelfs_core::FsResult;
using quorvelfs_core::OpenOptions;
using quorvelfs_core::SnapshotId;
using quorvelfs_core::vfs::Caller;
using quorvelfs_core::vfs::FsCore;

constexpr quorvelfs_core::vfs::Pid kPid = 4242;
constexpr int kMaxSteps = 10000;
// Few enough that every reopen stays quick over hundreds of rounds.
constexpr std::size_t kMaxBranches = 5;
constexpr std::size_t kMaxSnapshots = 8;
constexpr int kFileNames = 6;

inline const std::map<std::string, CommitStage> kStages = {
    {"ContentSynced", CommitStage::ContentSynced},
    {"ObjectsWritten", CommitStage::ObjectsWritten},
    {"Committing", CommitStage::Committing},
    {"Committed", CommitStage::Committed},
};

// The child's lines to the test: one write each, so a kill never splits one.
struct Reporter {
  int fd = -1;
  void operator()(const std::string& line) const {
    const std::string text = line + "\n";
    static_cast<void>(::write(fd, text.data(), text.size()));
  }
  [[noreturn]] void fail(const std::string& what) const {
    (*this)("fail " + what);
    ::_exit(2);
  }
};

template <class T>
T checked(const Reporter& report, FsResult<T> result, const std::string& what) {
  if (!result)
    report.fail(what + ": " + result.error().display());
  return std::move(*result);
}

inline void checked(const Reporter& report, FsResult<void> result, const std::string& what) {
  if (!result)
    report.fail(what + ": " + result.error().display());
}

class Writer {
 public:
  Writer(FsCore& core, std::uint64_t seed, Reporter report)
      : core_(core), random_(seed), report(report) {}

  void run() {
    for (int step = 0; step < kMaxSteps; ++step)
      one_step(step);
  }

 private:
  std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : random_() % bound; }

  std::string hex_bytes(std::size_t most) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string bytes(1 + below(most), '0');
    for (char& byte : bytes)
      byte = kDigits[below(16)];
    return bytes;
  }

  std::vector<std::string> files_of(BranchId branch) {
    std::vector<std::string> files;
    const auto root = core_.branches().root(branch);
    if (!root)
      return files;
    const auto node = core_.upper_tree().node(branch, *root);
    if (node && node->dir()) {
      for (const auto& [name, child] : node->dir()->children)
        files.push_back("/" + name);
    }
    return files;
  }

  void put(BranchId branch, const std::string& path, const std::string& bytes,
           std::optional<std::uint64_t> offset) {
    const Caller caller(kPid, branch);
    OpenOptions options;
    options.write = true;
    std::uint64_t at = offset.value_or(0);
    quorvelfs_core::vfs::HandleId handle = 0;
    if (auto opened = core_.open(caller, path, options)) {
      handle = *opened;
      if (!offset)
        checked(report, core_.truncate(caller, path, 0), "truncate " + path);
    } else {
      handle = checked(report, core_.create(caller, path, options), "create " + path);
    }
    checked(report, core_.write(kPid, handle, at, bytes), "write " + path);
    checked(report, core_.close(kPid, handle), "close " + path);
  }

  void one_step(int step) {
    const auto listed = core_.branch_list();
    const BranchId branch = listed[below(listed.size())].id;
    const std::vector<std::string> files = files_of(branch);
    const auto snapshots = core_.snapshot_list();
    const Caller caller(kPid, branch);
    const std::string n = std::to_string(step);
    const std::string at = " " + branch.to_string() + " ";
    const std::uint64_t choice = below(100);
    std::string done;

    if (choice < 15 && !files.empty()) {
      const std::string& path = files[below(files.size())];
      const std::uint64_t offset = below(16);
      const std::string bytes = hex_bytes(8);
      report("begin " + n + " overwrite" + at + path + " " + std::to_string(offset) + " " + bytes);
      put(branch, path, bytes, offset);
    } else if (choice < 27 && !files.empty() && files.size() < kFileNames) {
      const std::string& from = files[below(files.size())];
      std::string to;
      do
        to = "/f" + std::to_string(below(kFileNames));
      while (std::find(files.begin(), files.end(), to) != files.end());
      report("begin " + n + " rename" + at + from + " " + to);
      checked(report, core_.rename(caller, from, to, FsCore::kRenamePosix), "rename " + from);
    } else if (choice < 39 && !files.empty()) {
      const std::string& path = files[below(files.size())];
      report("begin " + n + " delete" + at + path);
      checked(report, core_.unlink(caller, path), "unlink " + path);
    } else if (choice < 52 && snapshots.size() < kMaxSnapshots) {
      report("begin " + n + " snapshot" + at.substr(0, at.size() - 1));
      done = " " +
             checked(report, core_.snapshot_create_inner(branch, std::nullopt, false), "snapshot")
                 .to_string();
    } else if (choice < 62 && !snapshots.empty() && listed.size() < kMaxBranches) {
      const SnapshotId& source = snapshots[below(snapshots.size())].first;
      report("begin " + n + " branch " + source.to_string());
      done = " " + checked(report,
                           core_.branch_create_from_snapshot_with_policy(
                               source, std::nullopt, std::nullopt, std::nullopt),
                           "branch")
                       .to_string();
    } else {
      const std::string path = "/f" + std::to_string(below(kFileNames));
      const std::string bytes = hex_bytes(48);
      report("begin " + n + " write" + at + path + " " + bytes);
      put(branch, path, bytes, std::nullopt);
    }
    checked(report, core_.persistence()->commit(), "commit");
    report("done " + n + done);
  }

  FsCore& core_;
  std::mt19937_64 random_;
  Reporter report;
};

// Runs in the child: never returns.
struct WriterPlan {
  std::filesystem::path root;
  std::uint64_t seed = 0;
  std::optional<std::string> stage;
  unsigned long nth = 1;
};

[[noreturn]] inline void run_crash_writer(const WriterPlan& plan, int report_to) {
  const Reporter report{report_to};
  FsConfig config;
  config.backstore = quorvelfs_core::backstore_config::Persistent{plan.root};
  config.case_sensitivity = quorvelfs_core::CaseSensitivity::Sensitive;

  quorvelfs_core::vfs::PersistentOptions options;
  options.pacer = std::make_unique<quorvelfs_core::OnDemandPacer>();
  if (plan.stage) {
    const auto stage = kStages.find(*plan.stage);
    if (stage == kStages.end())
      report.fail("unknown stage " + *plan.stage);
    options.at_stage = [report, wanted = stage->second, name = stage->first,
                        left = plan.nth](CommitStage reached) mutable {
      if (reached != wanted || --left > 0)
        return;
      report("hook " + name);
      for (;;)
        ::pause();  // until the test's SIGKILL
    };
  }
  auto core = checked(report, FsCore::open_persistent(config, std::move(options)), "open");
  report("ready");
  Writer(*core, plan.seed, report).run();
  report.fail("ran out of steps before it was killed");
}

}  // namespace quorvelfs_core::testing::crash
