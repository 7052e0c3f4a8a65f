#pragma once
// Tests on a real tmux: a private server (qv_testkit::PrivateTmux) on top of
// the backend fixture's fake-tool PATH, log capture and child census. The
// real tmux answers unless a test makes a fake one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/skip.hpp"

namespace qv_tui_multiplexer_tests {

class TmuxTest : public qv_mux_testing::FakeToolTest {
 protected:
  void SetUp() override {
    if (!qv_testkit::find_program("tmux"))
      GTEST_SKIP() << "needs tmux on PATH";
  }

  void TearDown() override {
    server_.kill_server();
    FakeToolTest::TearDown();
  }

  // Starts session `name` on the private server, its first window running a
  // shell that stays.
  void start_session(const std::string& name = "qv") {
    ASSERT_TRUE(server_.tmux({"new-session", "-d", "-s", name}).ok());
  }

  // A tmux format value of `target`.
  [[nodiscard]] std::string show(const std::string& target, const std::string& format) const {
    return server_.query({"display-message", "-p", "-t", target, format});
  }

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

  qv_testkit::PrivateTmux server_;
};

}  // namespace qv_tui_multiplexer_tests
