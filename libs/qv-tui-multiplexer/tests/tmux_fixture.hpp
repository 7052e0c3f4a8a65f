#pragma once
// Tests on a real tmux: the private-server fixture, with a reader of options.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_mux_testing/private_tmux_test.hpp"

namespace qv_tui_multiplexer_tests {

class TmuxTest : public qv_mux_testing::PrivateTmuxTest {
 protected:
  // One option's value as "show-options -v" prints it, for the given scope
  // flags ("-p", "-w", "").
  [[nodiscard]] std::string option(const std::string& scope, const std::string& target,
                                   const std::string& name) const {
    std::vector<std::string> args = {"show-options", "-v"};
    if (!scope.empty())
      args.push_back(scope);
    args.insert(args.end(), {"-t", target, name});
    return server_.query(args);
  }
};

}  // namespace qv_tui_multiplexer_tests
