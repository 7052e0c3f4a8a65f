#pragma once
// The fixture for tests of code that runs multiplexer, terminal and editor
// tools: fake tools come first on PATH, log events are captured, and every
// test ends by checking that no child process was left behind.
//
//   class KittyBackend : public qv_mux_testing::FakeToolTest {};
//
//   TEST_F(KittyBackend, ListsWindows) {
//     fake_tool("kitty").on("@ ls*", {.out = R"([{"tabs": []}])"});
//     ... run the backend ...
//     EXPECT_EQ(fake_tool("kitty").calls().at(0).args().at(1), "ls");
//     EXPECT_TRUE(logged("kitty listed its windows"));
//   }
//
// PATH holds the fakes and /usr/bin:/bin only, so a real tool of the same
// name can never answer, while sh, env and the other basic tools still run.
// A tool not made a fake is therefore missing unless the system has it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "qv_testkit/fake_tool.hpp"
#include "qv_trace/capture.hpp"
#include "qv_trace/subscriber.hpp"

namespace qv_mux_testing {

class FakeToolTest : public ::testing::Test {
 protected:
  FakeToolTest();

  // The fake tool `name`, created on first use.
  qv_testkit::FakeTool& fake_tool(const std::string& name) { return bin_.add(name); }
  [[nodiscard]] const qv_testkit::FakeBin& fake_bin() const { return bin_; }

  // Every event logged during the test, at any level.
  [[nodiscard]] const qv_trace::CaptureSubscriber& logs() const { return capture_; }
  // Whether an event with exactly `message` was logged.
  [[nodiscard]] bool logged(std::string_view message) const;

  // Fails the test when it left a child process behind.
  void TearDown() override;

 private:
  qv_testkit::FakeBin bin_;
  qv_testkit::ScopedEnv path_;
  qv_trace::CaptureSubscriber capture_;
  qv_trace::ScopedSubscriber subscribed_;
};

}  // namespace qv_mux_testing
