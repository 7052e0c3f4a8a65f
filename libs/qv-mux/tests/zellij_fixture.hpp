#pragma once
// The fixture of the zellij backend's tests. zellij cannot run here, so
// "zellij" on PATH is the stateful fake kFakeZellij (fake_tool_scripts.hpp),
// which keeps sessions, tabs and panes in its state directory and answers
// the command lines the backend uses the way the real client does; knob()
// sets the knobs that change its answers.
//
// Every test runs with ZELLIJ_TEST_SOCKET_DIR set to kSocketDir and with
// ZELLIJ_SESSION_NAME, ZELLIJ_PANE_ID, NEXTEST and the time-out setting
// unset.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_base/clock.hpp"
#include "qv_mux/zellij.hpp"
#include "qv_mux_testing/fake_tool_scripts.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/manual_clock.hpp"

namespace qv_mux_zellij_tests {

inline constexpr const char* kSocketDir = "/nonexistent/qv-zellij-sockets";

// A clock on which every pause, whatever it asks for, lasts `leap`: a
// wait that polls every 150 ms reaches a 90 s deadline after ten attempts
// instead of six hundred, each of which starts the fake. Records the pauses
// asked for.
class LeapingClock final : public qv_base::Clock {
 public:
  explicit LeapingClock(std::chrono::nanoseconds leap) : leap_(leap) {}

  [[nodiscard]] std::chrono::steady_clock::time_point now() const override { return now_; }
  [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override { return {}; }
  void sleep_for(std::chrono::nanoseconds duration) override {
    pauses_.push_back(duration);
    now_ += leap_;
  }

  [[nodiscard]] const std::vector<std::chrono::nanoseconds>& pauses() const { return pauses_; }
  [[nodiscard]] std::chrono::nanoseconds elapsed() const {
    return now_ - std::chrono::steady_clock::time_point{};
  }

 private:
  std::chrono::nanoseconds leap_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::nanoseconds> pauses_;
};

// One pane of a seeded session.
struct FakePane {
  std::uint64_t id = 0;
  std::uint64_t tab = 0;
  bool plugin = false;
  bool exited = false;
  bool focused = false;
  std::string title = "Pane";
};

class ZellijTest : public qv_mux_testing::FakeToolTest {
 protected:
  ZellijTest() { zellij().run(qv_mux_testing::kFakeZellij); }

  [[nodiscard]] qv_mux::zellij::ZellijMultiplexer backend() {
    return qv_mux::zellij::ZellijMultiplexer(clock_);
  }

  qv_testkit::FakeTool& zellij() { return fake_tool("zellij"); }

  // The arguments of every call so far, oldest first.
  [[nodiscard]] std::vector<std::vector<std::string>> zellij_calls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : zellij().calls())
      calls.push_back(call.args());
    return calls;
  }

  // The calls whose arguments contain `word`.
  [[nodiscard]] std::vector<qv_testkit::Call> calls_with(const std::string& word) {
    std::vector<qv_testkit::Call> found;
    for (auto& call : zellij().calls()) {
      const auto args = call.args();
      if (std::ranges::find(args, word) != args.end())
        found.push_back(std::move(call));
    }
    return found;
  }

  // A session of the fake with these tabs and panes.
  void seed_session(const std::string& name, const std::vector<std::uint64_t>& tabs,
                    std::uint64_t active, const std::vector<FakePane>& panes) {
    const std::filesystem::path state = zellij().script_state();
    const std::filesystem::path dir = state / "s" / name;
    std::filesystem::create_directories(dir);
    std::ofstream(state / "sessions", std::ios::app) << name << '\n';
    std::uint64_t next_pane = 0;
    std::ofstream pane_lines(dir / "panes");
    for (const FakePane& pane : panes) {
      pane_lines << pane.id << ' ' << pane.tab << ' ' << (pane.plugin ? "true" : "false") << ' '
                 << (pane.exited ? "true" : "false") << ' ' << (pane.focused ? "true" : "false")
                 << ' ' << pane.title << '\n';
      if (!pane.plugin)
        next_pane = std::max(next_pane, pane.id + 1);
    }
    std::ofstream tab_lines(dir / "tabs");
    for (const std::uint64_t tab : tabs)
      tab_lines << tab << '\n';
    std::ofstream(dir / "active") << active << '\n';
    std::ofstream(dir / "next_pane") << next_pane << '\n';
    std::ofstream(dir / "next_tab") << (std::ranges::max(tabs) + 1) << '\n';
  }

  // A session as zellij starts one: tab 0 with the shell pane 0 (focused)
  // and a plugin pane that also has id 0.
  void add_session(const std::string& name) {
    seed_session(name, {0}, 0,
                 {{.id = 0, .plugin = true, .title = "tab-bar"}, {.id = 0, .focused = true}});
  }

  // Sets a knob of the fake (see above).
  void knob(const std::string& name, const std::string& content = "") {
    std::filesystem::create_directories(zellij().script_state());
    std::ofstream(zellij().script_state() / name) << content;
  }

  qv_testkit::ManualClock clock_;

 private:
  qv_testkit::ScopedEnv socket_dir_{"ZELLIJ_TEST_SOCKET_DIR", kSocketDir};
  qv_testkit::ScopedEnv session_name_{"ZELLIJ_SESSION_NAME", nullptr};
  qv_testkit::ScopedEnv pane_id_{"ZELLIJ_PANE_ID", nullptr};
  qv_testkit::ScopedEnv nextest_{"NEXTEST", nullptr};
  qv_testkit::ScopedEnv timeout_{"QV_ZELLIJ_COMMAND_TIMEOUT_SECS", nullptr};
};

}  // namespace qv_mux_zellij_tests
