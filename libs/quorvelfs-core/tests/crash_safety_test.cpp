// Kills a writer of a persistent engine at seeded random moments and at the
// stages of its store writes, and reopens the store after every kill:
// nothing a reported step committed may be lost, and the store must be
// whole (SQLite's own check, blob references, blob files, node ids).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "crash_writer.hpp"
#include "persistent_engine_support.hpp"
#include "quorvelfs_core/persist/records.hpp"
#include "qv_base/quoted.hpp"
#include "qv_base/text.hpp"
#include "qv_testkit/pipe.hpp"

namespace quorvelfs_core {
namespace {

using persist::testing::sqlite;
using testing::blob_files;
using testing::open_engine;
using testing::persistent_config;

// 200 kills in all, in four stores of their own, so that the four runs go on
// side by side.
constexpr int kStores = 4;
constexpr int kKillsPerStore = 50;
constexpr int kMostStepsBeforeAKill = 6;
const std::vector<std::string> kStages = {"ContentSynced", "ObjectsWritten", "Committing",
                                          "Committed"};

// ---- What the store should show -----------------------------------------------------

using Files = std::map<std::string, std::string>;

struct State {
  std::map<BranchId, Files> branches;
  std::map<SnapshotId, Files> snapshots;
  friend bool operator==(const State&, const State&) = default;
};

std::string describe(const Files& files) {
  std::string text;
  for (const auto& [path, bytes] : files)
    text += " " + path + "=" + qv_base::quoted(bytes);
  return text;
}

// The branches and snapshots whose files differ, as "reopened" against
// "committed".
std::string difference(const State& reopened, const State& committed) {
  std::ostringstream out;
  auto compare = [&](const auto& left, const auto& right, std::string_view kind) {
    std::set<std::string> ids;
    std::map<std::string, std::pair<std::optional<Files>, std::optional<Files>>> both;
    for (const auto& [id, files] : left)
      both[id.to_string()].first = files;
    for (const auto& [id, files] : right)
      both[id.to_string()].second = files;
    for (const auto& [id, sides] : both) {
      if (sides.first == sides.second)
        continue;
      out << kind << " " << id
          << "\n  reopened: " << (sides.first ? describe(*sides.first) : " (none)")
          << "\n  committed:" << (sides.second ? describe(*sides.second) : " (none)") << "\n";
    }
  };
  compare(reopened.branches, committed.branches, "branch");
  compare(reopened.snapshots, committed.snapshots, "snapshot");
  return out.str();
}

// A step as the writer reported it: its words after "begin <n>".
struct Step {
  std::vector<std::string> words;
  std::string new_id;  // from its "done" line
  [[nodiscard]] const std::string& op() const { return words.at(0); }
  [[nodiscard]] BranchId branch() const { return BranchId::parse(words.at(1)).value(); }
};

void apply(State& state, const Step& step) {
  const std::string& op = step.op();
  if (op == "snapshot") {
    state.snapshots[SnapshotId::parse(step.new_id).value()] = state.branches.at(step.branch());
    return;
  }
  if (op == "branch") {
    state.branches[BranchId::parse(step.new_id).value()] =
        state.snapshots.at(SnapshotId::parse(step.words.at(1)).value());
    return;
  }
  Files& files = state.branches.at(step.branch());
  const std::string& path = step.words.at(2);
  if (op == "write") {
    files[path] = step.words.at(3);
  } else if (op == "overwrite") {
    std::string& bytes = files.at(path);
    const std::size_t offset = std::stoul(step.words.at(3));
    const std::string& patch = step.words.at(4);
    if (bytes.size() < offset + patch.size())
      bytes.resize(offset + patch.size(), '\0');
    bytes.replace(offset, patch.size(), patch);
  } else if (op == "rename") {
    files[step.words.at(3)] = files.at(path);
    files.erase(path);
  } else if (op == "delete") {
    files.erase(path);
  } else {
    throw std::runtime_error("unknown step " + op);
  }
}

// Whether `actual` is what the committed steps leave, or what the step in
// flight (if any) may leave once it got some or all of the way.
bool acceptable(const State& actual, const State& committed, const std::optional<Step>& in_flight) {
  if (actual == committed)
    return true;
  if (!in_flight)
    return false;
  const Step& step = *in_flight;
  if (step.op() == "snapshot" || step.op() == "branch") {
    // Its id was never reported: the one new id of that kind.
    Step named = step;
    if (step.op() == "snapshot") {
      for (const auto& [id, files] : actual.snapshots) {
        if (!committed.snapshots.contains(id))
          named.new_id = id.to_string();
      }
    } else {
      for (const auto& [id, files] : actual.branches) {
        if (!committed.branches.contains(id))
          named.new_id = id.to_string();
      }
    }
    if (named.new_id.empty())
      return false;
    State after = committed;
    apply(after, named);
    return actual == after;
  }
  State after = committed;
  apply(after, step);
  if (actual == after)
    return true;
  if (step.op() != "write")
    return false;
  // Replacing a file's bytes empties it first: the file may be empty.
  State emptied = committed;
  emptied.branches.at(step.branch())[step.words.at(2)] = "";
  return actual == emptied;
}

// What the reopened engine holds: every branch's and snapshot's files, read
// from their tables as loaded.
Files files_of_scope(vfs::FsCore& core, const Scope& scope, NodeId root) {
  Files files;
  auto tables = core.node_tables()->lock();
  const NodeTable& table = tables->tables.at(scope);
  const std::shared_ptr<StoredNode>* directory = table.find(root);
  if (directory == nullptr || (*directory)->dir() == nullptr)
    throw std::runtime_error("no root directory in " + scope.to_string());
  for (const auto& [name, id] : (*directory)->dir()->children) {
    const std::shared_ptr<StoredNode>* node = table.find(id);
    if (node == nullptr || (*node)->file() == nullptr)
      throw std::runtime_error("no file node for " + name + " in " + scope.to_string());
    std::string bytes;
    if (const auto stream = (*node)->file()->streams.find("");
        stream != (*node)->file()->streams.end()) {
      bytes.resize(stream->second.size);
      bytes.resize(core.storage().read(stream->second.blob, 0, bytes).value());
    }
    files.emplace("/" + name, std::move(bytes));
  }
  return files;
}

State read_state(vfs::FsCore& core) {
  State state;
  std::map<BranchId, Branch> branches = *core.branches().branch_map()->lock();
  std::map<SnapshotId, Snapshot> snapshots = *core.branches().snapshot_map()->lock();
  for (const auto& [id, branch] : branches)
    state.branches[id] = files_of_scope(core, Scope::branch(id), branch.root);
  for (const auto& [id, snapshot] : snapshots)
    state.snapshots[id] = files_of_scope(core, Scope::snapshot(id), snapshot.root);
  return state;
}

// ---- The store's own consistency --------------------------------------------------------

// The rows of one or more queries as the sqlite3 tool prints them, split
// into at most `columns` columns (the last may hold the separator: a node's
// JSON).
std::vector<std::vector<std::string>> query(const std::filesystem::path& root,
                                            const std::string& sql, int columns = 3) {
  std::vector<std::vector<std::string>> rows;
  const std::string output = sqlite(root, sql);
  for (const std::string_view line : qv_base::split_lines(output)) {
    std::vector<std::string> row;
    std::size_t start = 0;
    for (int column = 1; column < columns; ++column) {
      const std::size_t bar = line.find('|', start);
      if (bar == std::string_view::npos)
        break;
      row.emplace_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    row.emplace_back(line.substr(start));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::filesystem::path blob_path(const std::filesystem::path& root, ContentId blob) {
  const std::string name = BranchId{blob}.to_string();
  return root / "blobs" / name.substr(0, 2) / name;
}

// What a crash left, before anything reopens it, read in one run of the
// tool: SQLite's own check, the blob references, the stored nodes, and the
// next node id against the largest stored one.
void expect_whole_store(const std::filesystem::path& root) {
  std::string integrity;
  std::set<std::tuple<std::string, NodeId, ContentId>> referenced;
  std::set<std::tuple<std::string, NodeId, ContentId>> from_objects;
  std::optional<NodeId> next;
  NodeId largest = 0;
  for (const auto& row :
       query(root,
             "SELECT 'integrity|' || integrity_check FROM pragma_integrity_check;"
             "SELECT 'ref|' || scope || ' ' || node || ' ' || blob FROM blob_refs;"
             "SELECT 'object|' || node || '|' || scope || '|' || coalesce(data, '') FROM objects;"
             "SELECT 'next|' || value FROM meta WHERE key = 'next_node_id';",
             2)) {
    const std::string& tag = row.at(0);
    const std::string& value = row.at(1);
    if (tag == "integrity") {
      integrity += value;
    } else if (tag == "ref") {
      std::istringstream fields(value);
      std::string scope;
      NodeId node = 0;
      ContentId blob = 0;
      fields >> scope >> node >> blob;
      referenced.emplace(scope, node, blob);
      EXPECT_TRUE(std::filesystem::exists(blob_path(root, blob)))
          << "blob " << blob << " of " << scope << " node " << node << " has no file";
    } else if (tag == "object") {
      const std::size_t first = value.find('|');
      const std::size_t second = value.find('|', first + 1);
      const NodeId node = std::stoull(value.substr(0, first));
      const std::string scope = value.substr(first + 1, second - first - 1);
      const std::string data = value.substr(second + 1);
      largest = std::max(largest, node);
      if (data.empty())
        continue;
      const Node decoded = persist::decode_node(node, data).value();
      if (const Node::File* file = decoded.file()) {
        for (const auto& [name, stream] : file->streams)
          from_objects.emplace(scope, node, stream.blob);
      }
    } else if (tag == "next") {
      next = std::stoull(value);
    }
  }
  EXPECT_EQ(integrity, "ok");
  EXPECT_EQ(referenced, from_objects) << "blob_refs differ from the file nodes stored";
  ASSERT_TRUE(next);
  EXPECT_GT(*next, largest);
}

// ---- The writer ------------------------------------------------------------------------

// The writer in a child process of its own, forked while this process runs
// no other thread (every engine of the test is closed by then).
class WriterProcess {
 public:
  explicit WriterProcess(const testing::crash::WriterPlan& plan) {
    qv_testkit::Pipe pipe = qv_testkit::make_pipe();
    pid_ = ::fork();
    if (pid_ < 0)
      throw std::runtime_error("cannot fork the crash writer");
    if (pid_ == 0) {
      pipe.read_end.reset();
      testing::crash::run_crash_writer(plan, pipe.write_end.get());
    }
    output_ = std::move(pipe.read_end);
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;
  ~WriterProcess() { kill(); }

  // The next line, or none once the writer ended (and all it wrote was read).
  std::optional<std::string> next_line() {
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      char chunk[512];
      const ssize_t got = ::read(output_.get(), chunk, sizeof chunk);
      if (got <= 0)
        return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void kill() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  qv_base::UniqueFd output_;
  std::string buffered_;
};

// A scratch directory in memory: a killed process leaves its page cache
// behind, so what a kill can lose does not depend on the disk, and the
// hundreds of commits of the test stay fast.
class MemoryTempDir {
 public:
  MemoryTempDir() {
    std::string pattern =
        (std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                             : std::filesystem::temp_directory_path()) /
        "qv-crash-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
  }
  MemoryTempDir(const MemoryTempDir&) = delete;
  MemoryTempDir& operator=(const MemoryTempDir&) = delete;
  ~MemoryTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// When a round's writer dies.
struct KillPlan {
  std::optional<std::string> stage;  // at the nth store write reaching it
  unsigned nth = 1;
  int after_step = 0;       // otherwise once this step was reported...
  bool when_begun = false;  // ...as begun rather than done
};

KillPlan plan_for(int round, std::mt19937_64& random) {
  KillPlan plan;
  if (round % 3 == 2) {
    plan.stage = kStages[random() % kStages.size()];
    plan.nth = 1 + static_cast<unsigned>(random() % 4);
  } else {
    plan.after_step = static_cast<int>(random() % kMostStepsBeforeAKill);
    plan.when_begun = random() % 2 == 0;
  }
  return plan;
}

std::uint64_t base_seed() {
  if (const char* given = std::getenv("QV_CRASH_SEED"))
    return std::stoull(given);
  return std::random_device()();
}

class CrashSafety : public ::testing::TestWithParam<int> {};

TEST_P(CrashSafety, NothingCommittedIsLostWhereverTheWriterIsKilled) {
  const std::uint64_t seed = base_seed() + static_cast<std::uint64_t>(GetParam());
  std::cout << "crash test seed " << seed << " (QV_CRASH_SEED=" << seed - GetParam()
            << " repeats it)\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const MemoryTempDir temp;
  const std::filesystem::path root = temp.path() / "store";
  State committed;
  committed.branches[BranchId::default_branch()] = {};

  for (int round = 0; round < kKillsPerStore; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const KillPlan plan = plan_for(round, random);
    testing::crash::WriterPlan writer_plan{root, random(), plan.stage, plan.nth};

    std::optional<Step> in_flight;
    // Follows the writer's report; answers whether the kill is due.
    auto follow = [&](const std::vector<std::string>& words, int& done) {
      if (words.at(0) == "hook")
        return true;
      if (words.at(0) == "begin") {
        in_flight = Step{std::vector<std::string>(words.begin() + 2, words.end()), {}};
        return !plan.stage && plan.when_begun && done + 1 == plan.after_step;
      }
      if (words.at(0) == "done") {
        if (words.size() > 2)
          in_flight->new_id = words.at(2);
        apply(committed, *in_flight);
        in_flight.reset();
        done = std::stoi(words.at(1));
        return !plan.stage && !plan.when_begun && done == plan.after_step;
      }
      if (words.at(0) == "fail")
        throw std::runtime_error("the writer failed: " + qv_base::quoted_list(words));
      return false;
    };
    auto words_of = [](const std::string& line) {
      std::vector<std::string> words;
      std::istringstream split(line);
      for (std::string word; split >> word;)
        words.push_back(word);
      return words;
    };
    {
      WriterProcess writer(writer_plan);
      int done = -1;
      for (bool due = false; !due;) {
        const std::optional<std::string> line = writer.next_line();
        ASSERT_TRUE(line) << "the writer ended before it was killed";
        due = follow(words_of(*line), done);
      }
      writer.kill();
      // It may have gone on before the kill landed: what it reported meanwhile.
      while (const std::optional<std::string> line = writer.next_line())
        follow(words_of(*line), done);
    }

    expect_whole_store(root);
    auto core = open_engine(persistent_config(root));
    const State actual = read_state(*core);
    ASSERT_TRUE(acceptable(actual, committed, in_flight))
        << difference(actual, committed)
        << (in_flight ? "in flight: " + qv_base::quoted_list(in_flight->words) : std::string());
    std::set<ContentId> referenced;
    for (const auto& row : query(root, "SELECT DISTINCT blob FROM blob_refs", 1))
      referenced.insert(std::stoull(row.at(0)));
    EXPECT_EQ(blob_files(root), referenced) << "a blob file nothing refers to remains";
    committed = actual;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrashSafety, ::testing::Range(0, kStores));

}  // namespace
}  // namespace quorvelfs_core
