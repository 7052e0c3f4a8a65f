/*
 * Puts the fakes on PATH and captures events from construction on, then checks for children in
 * TearDown.
 */
#include "qv_mux_testing/fake_tool_test.hpp"

#include <algorithm>

#include "qv_testkit/process_census.hpp"

namespace qv_mux_testing {

// Members initialise in declaration order, so bin_ exists before path_ needs its directory, and
// capture_ before subscribed_ refers to it.
FakeToolTest::FakeToolTest() : path_("PATH", bin_.path_with_system()), subscribed_(capture_) {}

bool FakeToolTest::logged(std::string_view message) const {
  return std::ranges::any_of(capture_.events(),
                             [&](const auto& event) { return event.message == message; });
}

void FakeToolTest::TearDown() {
  EXPECT_EQ(qv_testkit::children_of_this_process(), std::vector<pid_t>{})
      << "the test left a child process behind";
}

}  // namespace qv_mux_testing
