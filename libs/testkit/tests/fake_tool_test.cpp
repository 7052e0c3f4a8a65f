/*
 * Tests fake command-line tools that are found through PATH like real ones, record how they were
 * called and answer with prepared replies or a shell script. The fixture runs a shell line with
 * the fakes on PATH and returns its status and output, which the tests compare with the prepared
 * replies and the recorded calls. A last test covers the scoped setting of environment variables,
 * which needs no tool.
 */
#include "qv_testkit/fake_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qv_testkit {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

struct Outcome {
  int status;  // raw wait status
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Runs `command` with /bin/sh, capturing its output through files.
class FakeToolTest : public ::testing::Test {
 protected:
  // The braces make the redirections cover the whole of `command`, while a pipe inside it still
  // supplies its own stdin. The closing "; }" is appended, so `command` must not end in a
  // semicolon or an ampersand. Both files are overwritten by the next call, which is why their
  // contents are returned by value.
  Outcome sh(const std::string& command) {
    const fs::path out = scratch_.path() / "out";
    const fs::path err = scratch_.path() / "err";
    const std::string line = "PATH='" + bin_.path_with_system() + "'; export PATH; { " + command +
                             "; } </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(line.c_str());
    return {status, slurp(out), slurp(err)};
  }

  FakeBin bin_;
  TempDir scratch_;
};

TEST_F(FakeToolTest, RecordsArgvEnvironmentWorkingDirectoryAndStdin) {
  FakeTool& tool = bin_.add("launchctl");
  // The doubled backslashes leave \n for the shell's printf to expand, so the last argument holds
  // a real newline. The empty argument and the input without a final newline check that neither is
  // dropped or tidied up.
  const Outcome outcome = sh("cd '" + scratch_.path().string() +
                             "' && printf 'line 1\\nline 2' | QV_PROBE='a=b c' launchctl "
                             "bootstrap 'gui/501' 'two words' '' \"$(printf 'x\\ny')\"");
  EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
  EXPECT_EQ(outcome.out, "");

  const std::vector<Call> calls = tool.calls();
  ASSERT_EQ(calls.size(), 1u);
  const Call& call = calls[0];
  // argv[0] is the fake's full path although the shell line names it bare; args() leaves it out.
  EXPECT_EQ(call.argv.at(0), (bin_.dir() / "launchctl").string());
  EXPECT_THAT(call.args(), ElementsAre("bootstrap", "gui/501", "two words", "", "x\ny"));
  ASSERT_NE(call.env_value("QV_PROBE"), nullptr);
  EXPECT_EQ(*call.env_value("QV_PROBE"), "a=b c");
  EXPECT_EQ(call.env_value("QV_NEVER_SET"), nullptr);
  // Holds even with a symlinked $TMPDIR, because TempDir stores the resolved path.
  EXPECT_EQ(call.cwd, scratch_.path());
  EXPECT_EQ(call.stdin_data, "line 1\nline 2");
}

TEST_F(FakeToolTest, RepliesPerCallThenByRuleThenByDefault) {
  FakeTool& tool = bin_.add("systemctl");
  tool.then({.out = "first\n", .err = "warning\n", .exit_status = 3})
      .then({.out = std::string("bin\0ary", 7)})
      .on("--user is-enabled *", {.out = "enabled\n"})
      .on("--user *", {.out = "later rule\n"})
      .otherwise({.err = "unknown\n", .exit_status = 1});

  // The order of the rows matters: the first two use up the two queued replies, so rules answer
  // only from the third on. That third row matches both patterns, and the last row matches neither
  // and gets the default.
  const struct {
    std::string args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"--user is-enabled x", "first\n", "warning\n", 3},  // queued replies come first
      {"anything", std::string("bin\0ary", 7), "", 0},
      {"--user is-enabled qv.service", "enabled\n", "", 0},  // the earlier rule wins
      {"--user daemon-reload", "later rule\n", "", 0},
      {"status", "", "unknown\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = sh("systemctl " + c.args);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    ASSERT_TRUE(WIFEXITED(outcome.status));
    EXPECT_EQ(WEXITSTATUS(outcome.status), c.status);
  }
  EXPECT_EQ(tool.calls().size(), std::size(cases));
}

TEST_F(FakeToolTest, CanDieFromASignal) {
  bin_.add("crasher").then({.out = "partial", .signal = SIGKILL});
  // sh reports a child killed by signal N as status 128 + N.
  const Outcome outcome = sh("crasher");
  // The shell itself exits normally, so WEXITSTATUS applies: 128 + 9 = 137 for SIGKILL.
  EXPECT_EQ(WEXITSTATUS(outcome.status), 128 + SIGKILL);
  EXPECT_EQ(outcome.out, "partial");
}

TEST_F(FakeToolTest, StatefulScriptKeepsStateAcrossCalls) {
  // A tiny dataset store: "create NAME" adds, "list" prints, duplicates fail.
  FakeTool& zfs = bin_.add("zfs");
  // $QV_FAKE_STATE names a directory that outlives each call. grep -x compares whole lines, so
  // tank/a would not clash with tank/ab, and its error output is dropped because the file does not
  // exist before the first create.
  zfs.run(R"sh(
    db="$QV_FAKE_STATE/datasets"
    case "$1" in
      create)
        if grep -qx "$2" "$db" 2>/dev/null; then echo "cannot create '$2': dataset already exists" >&2; exit 1; fi
        echo "$2" >>"$db" ;;
      list) cat "$db" ;;
      *) exit 2 ;;
    esac
  )sh");

  EXPECT_EQ(WEXITSTATUS(sh("zfs create tank/a").status), 0);
  EXPECT_EQ(WEXITSTATUS(sh("zfs create tank/b").status), 0);
  const Outcome duplicate = sh("zfs create tank/a");
  EXPECT_EQ(WEXITSTATUS(duplicate.status), 1);
  EXPECT_EQ(duplicate.err, "cannot create 'tank/a': dataset already exists\n");
  EXPECT_EQ(sh("zfs list").out, "tank/a\ntank/b\n");
  EXPECT_EQ(slurp(zfs.script_state() / "datasets"), "tank/a\ntank/b\n");
  // Three creates and one list: the create that failed is recorded as well.
  EXPECT_EQ(zfs.calls().size(), 4u);
}

TEST_F(FakeToolTest, ScriptSeesTheCallersStdin) {
  bin_.add("upper").run("tr a-z A-Z");
  EXPECT_EQ(sh("printf 'abc' | upper").out, "ABC");
}

TEST_F(FakeToolTest, RunsWithAPathOfOnlyTheFakes) {
  FakeTool& tool = bin_.add("lonely");
  tool.otherwise({.out = "ok"});
  // system() starts /bin/sh by its full path, so the narrow PATH affects only the lookup of the
  // fake and whatever the fake runs itself.
  const std::string line = "PATH='" + bin_.dir().string() + "' lonely </dev/null >/dev/null";
  EXPECT_EQ(std::system(line.c_str()), 0);
  ASSERT_EQ(tool.calls().size(), 1u);
  EXPECT_EQ(*tool.calls()[0].env_value("PATH"), bin_.dir().string());
}

TEST_F(FakeToolTest, ConcurrentCallsAreAllRecorded) {
  FakeTool& tool = bin_.add("parallel");
  // The final wait keeps the shell from returning before all eight background calls have ended, so
  // the record is complete when it is read.
  sh("for i in 1 2 3 4 5 6 7 8; do parallel $i & done; wait");
  std::vector<std::string> seen;
  for (const Call& call : tool.calls())
    seen.push_back(call.args().at(0));
  // Parallel calls may be recorded in any order.
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ElementsAre("1", "2", "3", "4", "5", "6", "7", "8"));
}

TEST(ScopedEnv, RestoresThePreviousValueOrAbsence) {
  ::unsetenv("QV_TESTKIT_PROBE");
  {
    ScopedEnv outer("QV_TESTKIT_PROBE", "outer");
    {
      // A null value unsets the variable for the scope, and leaving it has to bring back "outer",
      // not the absence from before both scopes.
      ScopedEnv inner("QV_TESTKIT_PROBE", nullptr);
      EXPECT_EQ(std::getenv("QV_TESTKIT_PROBE"), nullptr);
    }
    EXPECT_STREQ(std::getenv("QV_TESTKIT_PROBE"), "outer");
  }
  EXPECT_EQ(std::getenv("QV_TESTKIT_PROBE"), nullptr);
}

}  // namespace
}  // namespace qv_testkit
