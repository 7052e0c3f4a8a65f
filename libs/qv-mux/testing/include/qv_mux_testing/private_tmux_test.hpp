#pragma once
// The fixture for tests on a real tmux: a private server (see
// qv_testkit/private_tmux.hpp) on top of FakeToolTest's fake-tool PATH, log
// capture and child census. The real tmux answers, since the fakes directory
// holds no tmux unless a test makes one. Skips where tmux is missing.

#include <gtest/gtest.h>

#include <string>

#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/skip.hpp"

namespace qv_mux_testing {

class PrivateTmuxTest : public FakeToolTest {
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

  // A tmux format value of `target`: display-message -p -t target format.
  [[nodiscard]] std::string show(const std::string& target, const std::string& format) const {
    return server_.query({"display-message", "-p", "-t", target, format});
  }

  qv_testkit::PrivateTmux server_;
};

}  // namespace qv_mux_testing
