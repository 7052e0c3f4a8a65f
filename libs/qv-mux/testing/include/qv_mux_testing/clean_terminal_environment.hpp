#pragma once
// Every variable terminal-environment detection reads, unset for one scope,
// then the given ones set: a test sees the terminal it describes, whatever
// the machine running the tests is inside of.
//
//   const CleanTerminalEnvironment inside({{"TMUX", "/tmp/s,1,0"}, {"KITTY_WINDOW_ID", "1"}});
//   EXPECT_EQ(detect_terminal_environments().size(), 2u);

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv_testkit/fake_tool.hpp"

namespace qv_mux_testing {

class CleanTerminalEnvironment {
 public:
  using Variables = std::vector<std::pair<std::string, std::string>>;

  explicit CleanTerminalEnvironment(const Variables& set = {});

 private:
  std::vector<std::unique_ptr<qv_testkit::ScopedEnv>> scopes_;
};

}  // namespace qv_mux_testing
