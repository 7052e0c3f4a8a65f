/*
 * Checks how a single run of a command-line tool becomes an optional answer. probe_output hands
 * back the status and both streams of a program that ran, even one that failed, and nullopt for
 * one that could not be started; the log then tells a missing program from one that is there but
 * will not run. successful_probe_output also turns a failed exit into nullopt. Scripted fakes play
 * tmux, and the fixture captures the log.
 */
#include "qv_mux/probe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qv_base/exit_status_text.hpp"
#include "qv_mux_testing/fake_tool_test.hpp"

namespace {

using qv_mux::utils::probe_output;
using qv_mux::utils::successful_probe_output;
using qv_proc_contain::Command;

class Probe : public qv_mux_testing::FakeToolTest {};

TEST_F(Probe, AToolThatRanAnswersWhateverItsStatus) {
  fake_tool("tmux").on("-V", {.out = "tmux 3.3a\n", .err = "warning\n", .exit_status = 1});
  const auto output = probe_output(std::move(Command("tmux").arg("-V")));
  ASSERT_TRUE(output);
  EXPECT_EQ(qv_base::exit_status_text(output->status), "exit status: 1");
  EXPECT_EQ(output->standard_output, "tmux 3.3a\n");
  EXPECT_EQ(output->standard_error, "warning\n");
}

TEST_F(Probe, AMissingToolIsNothingLoggedAsNotInstalled) {
  EXPECT_EQ(probe_output(std::move(Command("qv-no-such-tool").arg("-V"))), std::nullopt);
  EXPECT_TRUE(logged("probed tool is not installed"));
  EXPECT_FALSE(logged("probe of an installed tool failed; treating it as unavailable"));
}

TEST_F(Probe, AToolThatCannotRunIsNothingLoggedAsAWarning) {
  const auto not_executable = fake_bin().dir() / "tool.txt";
  // A file created by a stream has no execute bit, so it is found but starting it fails with
  // "Permission denied".
  std::ofstream(not_executable) << "not a program\n";
  EXPECT_EQ(probe_output(Command(not_executable.string())), std::nullopt);
  const auto events = logs().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, qv_trace::Level::warn);
  EXPECT_EQ(events[0].message, "probe of an installed tool failed; treating it as unavailable");
  EXPECT_NE(events[0].field("error")->find("Permission denied"), std::string::npos);
}

TEST_F(Probe, OnlyAToolThatExitedWithSuccessCountsAsSuccessful) {
  // The answers are used up in order: the first probe meets status 1, the second status 0.
  fake_tool("tmux")
      .then({.out = "tmux 3.3a\n", .exit_status = 1})
      .then({.out = "tmux 3.4\n", .exit_status = 0});
  EXPECT_EQ(successful_probe_output(std::move(Command("tmux").arg("-V"))), std::nullopt);
  const auto output = successful_probe_output(std::move(Command("tmux").arg("-V")));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->standard_output, "tmux 3.4\n");
  EXPECT_EQ(successful_probe_output(std::move(Command("qv-no-such-tool").arg("-V"))), std::nullopt);
}

}  // namespace
