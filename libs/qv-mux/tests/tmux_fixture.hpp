#pragma once
// The fixture of the tmux backend's tests: a private tmux server (see
// qv_testkit/private_tmux.hpp) on top of the backend fixture's fake-tool
// PATH, log capture and child census. The real tmux answers, since the
// fakes directory holds no tmux unless a test makes one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "qv_mux/tmux.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/private_tmux.hpp"
#include "qv_testkit/skip.hpp"

namespace qv_mux_tmux_tests {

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

  // The backend as the program builds it, on the private server.
  [[nodiscard]] static qv_mux::tmux::TmuxMultiplexer backend() {
    return qv_mux::tmux::TmuxMultiplexer::from_environment();
  }

  // Starts the backend's session "qv" on the private server.
  void start_session(const std::string& name = "qv") {
    ASSERT_TRUE(server_.tmux({"new-session", "-d", "-s", name}).ok());
  }

  // A tmux format value of `target`: display-message -p -t target format.
  [[nodiscard]] std::string show(const std::string& target, const std::string& format) const {
    return server_.query({"display-message", "-p", "-t", target, format});
  }

  // Whether any captured event shows `secret`, in its message or a field.
  [[nodiscard]] bool any_event_holds(std::string_view secret) const {
    for (const auto& event : logs().events()) {
      if (event.message.find(secret) != std::string::npos)
        return true;
      for (const auto& field : event.fields) {
        if (field.value.to_string().find(secret) != std::string::npos)
          return true;
      }
    }
    return false;
  }

  // The whole content of `path`, once it exists (a pane writes it in its
  // own time); empty, with a failure, when it never appears.
  [[nodiscard]] static std::string file_written_by_pane(const std::filesystem::path& path) {
    return qv_testkit::file_once_written(path);
  }

  qv_testkit::PrivateTmux server_;
};

}  // namespace qv_mux_tmux_tests
