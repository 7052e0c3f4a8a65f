/*
 * Checks waiting on a spawned child against a deadline. A child that ends in time yields its exit
 * status, while one that outlasts the deadline yields an empty result and runs on until its group
 * is killed. After each test the fixture checks that no child is left.
 */
#include "qv_proc_contain/child.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "qv_base/deadline.hpp"
#include "qv_base/exit_status_text.hpp"
#include "qv_proc_contain/command.hpp"
#include "qv_testkit/process_census.hpp"

namespace {

using namespace std::chrono_literals;
using qv_proc_contain::Command;

class ChildWait : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(qv_testkit::children_of_this_process().empty()) << "a test left a child behind";
  }
};

TEST_F(ChildWait, WaitUntilReturnsTheStatusOfAChildThatEnds) {
  auto child = Command("sh").arg("-c").arg("exit 4").spawn();
  ASSERT_TRUE(child);
  const auto status = child->wait_until(qv_base::deadline_after(30s));
  ASSERT_TRUE(status);
  ASSERT_TRUE(*status);
  EXPECT_EQ(qv_base::exit_status_text(**status), "exit status: 4");
  EXPECT_EQ(child->status(), **status);
}

TEST_F(ChildWait, WaitUntilGivesUpAtThePassedDeadlineThenTheGroupIsKilled) {
  // Gives the child a process group of its own, so that the group kill below cannot hit the test
  // process.
  auto child = Command("sleep").arg("30").process_group(0).spawn();
  ASSERT_TRUE(child);
  const auto running = child->wait_until(qv_base::deadline_after(20ms));
  ASSERT_TRUE(running);
  // Running out of time is no error: the outer result holds a value, and the inner one is empty.
  EXPECT_FALSE(*running);
  EXPECT_FALSE(child->status());

  child->kill_process_group();
  const auto killed = child->wait_until(std::chrono::steady_clock::time_point::max());
  ASSERT_TRUE(killed && *killed);
  EXPECT_EQ(qv_base::exit_status_text(**killed), "signal: 9 (SIGKILL)");
}

}  // namespace
