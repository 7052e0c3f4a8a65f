/*
 * Checks two small string helpers used around launching a process: one recognises environment
 * variable names that belong to the session shim, the other quotes a word for the shell. Both are
 * driven by tables of input and expected answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv_core/agent_executor.hpp"
#include "qv_core/session_shim_environment.hpp"

namespace {

using qv_core::agent_executor::AgentExecutor;
using qv_core::session_shim_environment::is_session_shim_variable;

TEST(SessionShimEnvironmentTest, RecognisesNamesAndPrefixesExactly) {
  struct Case {
    std::string name;
    bool shim;
  };
  // Full names must match entirely, so `LD_PRELOAD_32` fails, and case matters. The prefixes
  // include their underscore: `QV_BRANCH_` alone counts, `QV_BRANCH` does not, nor does a name
  // with another byte in the underscore's place.
  for (const auto& [name, shim] : {
           Case{"LD_PRELOAD", true},
           Case{"DYLD_INSERT_LIBRARIES", true},
           Case{"QV_SESSION_ID", true},
           Case{"QV_DAEMON_SPAWN_OWNER_PID", true},
           Case{"STACKABLE_HOOKS_FORK_PROBE_DIR", true},
           Case{"QV_BRANCH_NAME", true},
           Case{"QV_CMDTRACE_LEVEL", true},
           Case{"QV_BRANCH_", true},
           Case{"QV_BRANCH", false},
           Case{"QV_CMDTRACE", false},
           Case{"QV_CMDTRACEX", false},
           Case{"qv_session_id", false},
           Case{"LD_PRELOAD_32", false},
           Case{"", false},
           Case{"QV_HOME", false},
           Case{std::string("QV_BRANCH\xff_X"), false},
       }) {
    EXPECT_EQ(is_session_shim_variable(name), shim) << name;
  }
}

TEST(ShellEscapeTest, QuotesOnlyWhatTheShellWouldSplitOrExpand) {
  struct Case {
    std::string word;
    std::string escaped;
  };
  // Inside single quotes only the quote itself needs care: it is written by closing, adding an
  // escaped quote and reopening. The empty word becomes '' so that it still counts as an argument.
  // `=` and non-ASCII letters also lead to quoting.
  for (const auto& [word, escaped] : {
           Case{"", "''"},
           Case{"my-file_1.txt", "my-file_1.txt"},
           Case{"/usr/local/bin", "/usr/local/bin"},
           Case{"a b", "'a b'"},
           Case{"it's", "'it'\\''s'"},
           Case{"'", "''\\'''"},
           Case{"caf\u00e9", "'caf\u00e9'"},
           Case{"$HOME `x` \\n", "'$HOME `x` \\n'"},
           Case{"line\nbreak", "'line\nbreak'"},
           Case{"--model=x", "'--model=x'"},
       }) {
    EXPECT_EQ(AgentExecutor::shell_escape(word), escaped) << word;
  }
}

}  // namespace
