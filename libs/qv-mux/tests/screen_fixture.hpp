#pragma once
// The fixture of the GNU Screen backend's tests: a private screen socket
// directory (see qv_testkit/private_screen.hpp) on top of the backend
// fixture's fake-tool PATH, log capture and child census. The real screen
// answers, since the fakes directory holds no screen unless a test makes
// one.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qv_mux/screen.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"
#include "qv_testkit/eventually.hpp"
#include "qv_testkit/private_screen.hpp"
#include "qv_testkit/skip.hpp"
#include "qv_testkit/temp_dir.hpp"

namespace qv_mux_screen_tests {

class ScreenTest : public qv_mux_testing::FakeToolTest {
 protected:
  void SetUp() override {
    if (!qv_testkit::find_program("screen"))
      GTEST_SKIP() << "needs GNU Screen on PATH";
  }

  void TearDown() override {
    screen_.quit_sessions();
    FakeToolTest::TearDown();
  }

  // A backend with a layout guard of this test's own, so that each test
  // sees the first open_window of a process.
  [[nodiscard]] qv_mux::screen::ScreenMultiplexer backend() {
    return qv_mux::screen::ScreenMultiplexer(qv_base::system_clock(), layout_once_);
  }

  // Makes "screen" on PATH a recorder in front of the real one: every call
  // is recorded, and the real screen answers it.
  qv_testkit::FakeTool& record_screen_calls() {
    const std::string real = qv_testkit::find_program("screen")->string();
    return fake_tool("screen").run("exec " + real + " \"$@\"");
  }

  // The arguments of every recorded screen call, in order.
  [[nodiscard]] std::vector<std::vector<std::string>> screen_calls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : fake_tool("screen").calls())
      calls.push_back(call.args());
    return calls;
  }

  // The whole content of `path`, once it exists (a window writes it in its
  // own time, renaming it into place when complete); empty, with a failure,
  // when it never appears.
  [[nodiscard]] static std::string file_written_by_window(const std::filesystem::path& path) {
    return qv_testkit::file_once_written(path);
  }

  qv_testkit::PrivateScreen screen_;
  qv_testkit::TempDir files_{"qv-screen-files"};
  qv_mux::screen::ScreenLayoutOnce layout_once_;
};

// ScreenTest inside a running session: STY names it, as for a program in
// one of its windows.
class ScreenSessionTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    if (IsSkipped())
      return;
    sty_ = screen_.start_session();
    ASSERT_FALSE(sty_.empty());
  }

  std::string sty_;
};

}  // namespace qv_mux_screen_tests
