#pragma once
// The fixture of the WezTerm backend's tests. WezTerm cannot run here, so
// "wezterm" on PATH is the stateful fake kFakeWezTerm
// (fake_tool_scripts.hpp), which keeps its tabs and panes in a file and
// answers the CLI sub-commands the backend uses the way the real client
// does. It starts with pane 0 in tab 0.
//
// fail_next_commands() makes the next calls fail, one per line, each
// writing its line to standard error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_mux/wezterm.hpp"
#include "qv_mux_testing/fake_tool_scripts.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_mux_wezterm_tests {

class WezTermTest : public qv_mux_testing::FakeToolTest {
 protected:
  WezTermTest() { fake_tool("wezterm").run(qv_mux_testing::kFakeWezTerm); }

  [[nodiscard]] qv_mux::wezterm::WezTermMultiplexer backend() {
    return qv_mux::wezterm::WezTermMultiplexer("wezterm 20240203", clock_);
  }

  void fail_next_commands(const std::vector<std::string>& stderr_lines) {
    std::filesystem::create_directories(wezterm().script_state());
    std::ofstream file(wezterm().script_state() / "failures");
    for (const std::string& line : stderr_lines)
      file << line << '\n';
  }

  qv_testkit::FakeTool& wezterm() { return fake_tool("wezterm"); }

  [[nodiscard]] std::vector<std::vector<std::string>> wezterm_calls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : wezterm().calls())
      calls.push_back(call.args());
    return calls;
  }

  qv_testkit::ManualClock clock_;
};

}  // namespace qv_mux_wezterm_tests
