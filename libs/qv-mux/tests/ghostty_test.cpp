// The Ghostty backend against a fake "ghostty": the new-window command line,
// the refusals that run nothing, and the version banner.

#include "qv_mux/ghostty.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv_mux_testing/fake_tool_test.hpp"
#include "qv_mux_testing/printers.hpp"

namespace {

namespace fs = std::filesystem;
using qv_mux::ghostty::GhosttyMultiplexer;
using qv_mux_core::MuxError;
using qv_mux_core::SplitDirection;
using Args = std::vector<std::string>;

class Ghostty : public qv_mux_testing::FakeToolTest {
 protected:
  // Members are initialised before a constructor body runs, so mux_ is created before this first
  // request for the fake; the request still comes before any test body.
  Ghostty() { ghostty(); }
  qv_testkit::FakeTool& ghostty() { return fake_tool("ghostty"); }

  const GhosttyMultiplexer mux_ = GhosttyMultiplexer::create();
};

TEST_F(Ghostty, NewWindowsRunTheirFirstCommandElseTheProfile) {
  const fs::path dir = "/home/me/work";
  const std::string pid = std::to_string(::getpid());
  struct Case {
    qv_mux_core::WindowOptions options;
    Args argv;
    std::string id;
  };
  // A title names the id; without one the process id does, as in "ghostty:" followed by getpid().
  // Profile and initial command share the single --command option, and the initial command wins:
  // with both set, "P" does not appear in the arguments.
  const Case cases[] = {
      {{.title = "T", .cwd = &dir, .profile = "P"},
       {"--new-window", "--title", "T", "--working-directory", "/home/me/work", "--command", "P"},
       "ghostty:T"},
      {{}, {"--new-window"}, "ghostty:" + pid},
      {{.profile = "P", .init_command = "claude"},
       {"--new-window", "--command", "claude"},
       "ghostty:" + pid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mux_.open_window(c.options), c.id);
    EXPECT_EQ(ghostty().calls().back().args(), c.argv);
  }
}

TEST_F(Ghostty, AFailedLaunchCarriesWhatGhosttySaid) {
  // The program's error output is carried over unchanged, its line feed included.
  ghostty().then({.err = "no display\n", .exit_status = 1});
  EXPECT_EQ(mux_.open_window({}).error(),
            MuxError::command_failed("ghostty command failed: no display\n"));
  qv_testkit::ScopedEnv no_tools("PATH", "/nonexistent");
  const auto missing = mux_.open_window({});
  ASSERT_FALSE(missing);
  // Only the start is compared, since what follows describes why the launch failed. A program that
  // cannot be launched gives kind "other", not the command_failed of one that ran and exited with
  // 1.
  EXPECT_TRUE(missing.error().to_string().starts_with("other: Failed to execute ghostty: "))
      << missing.error().to_string();
}

TEST_F(Ghostty, OperationsItCannotPerformRunNothing) {
  EXPECT_EQ(
      mux_.split_pane(std::nullopt, std::nullopt, SplitDirection::Auto, std::nullopt, {},
                      std::nullopt)
          .error(),
      MuxError::not_available("Ghostty split-pane functionality is not yet available in CLI"));
  EXPECT_EQ(mux_.run_command("p", "ls", {}).error(),
            MuxError::not_available("Ghostty programmatic command execution is not yet available"));
  EXPECT_EQ(mux_.send_text("p", "x").error(),
            MuxError::not_available("Ghostty does not support sending text to panes yet"));
  EXPECT_EQ(mux_.focus_window("w").error(),
            MuxError::not_available("Ghostty programmatic window focusing is not available"));
  EXPECT_EQ(mux_.focus_pane("p").error(),
            MuxError::not_available("Ghostty pane focusing is not available without splits"));
  EXPECT_EQ(mux_.list_windows(std::nullopt).error(),
            MuxError::not_available("Ghostty does not support listing windows"));
  EXPECT_EQ(mux_.list_panes("w").error(),
            MuxError::not_available("Ghostty does not support listing panes"));
  // These two are not refusals: they succeed with an empty optional, meaning that no pane or
  // window is known. value() would throw if they returned an error.
  EXPECT_EQ(mux_.current_pane().value(), std::nullopt);
  EXPECT_EQ(mux_.current_window().value(), std::nullopt);
  EXPECT_TRUE(ghostty().calls().empty());
}

TEST_F(Ghostty, TheVersionIsTheFirstNumericWord) {
  // A blank first line gives an empty string, while words without a number give nothing. A failing
  // exit status discards even a well-formed banner.
  const std::pair<qv_testkit::Reply, std::optional<std::string>> cases[] = {
      {{.out = "1.1.3\n"}, "1.1.3"},
      {{.out = "Ghostty 1.1.3\n"}, "1.1.3"},
      {{.out = "Ghostty dev\n"}, std::nullopt},
      {{.out = "\n"}, ""},
      {{.out = "Ghostty 1.1.3\n", .exit_status = 1}, std::nullopt},
  };
  for (const auto& [reply, version] : cases) {
    // One reply is queued for each version() call, so the two have to stay paired.
    ghostty().then(reply);
    EXPECT_EQ(mux_.version(), version) << reply.out;
  }
  // Availability depends on the exit status, not just on finding the program or on its output.
  ghostty().then({.out = "Ghostty 1.1.3\n", .exit_status = 1});
  EXPECT_FALSE(mux_.is_available()) << "a version printed with a failing status";
  qv_testkit::ScopedEnv no_tools("PATH", "/nonexistent");
  EXPECT_FALSE(mux_.is_available());
}

}  // namespace
