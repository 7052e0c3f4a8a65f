/*
 * Checks that the fake sandbox answers yes for a marked pid and no for another, and keeps the
 * profile text given to init.
 */
#include "qv_testkit/fake_sandbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FakeSandbox, AnswersForMarkedPidsAndKeepsAppliedProfiles) {
  qv_testkit::FakeSandbox sandbox;
  sandbox.mark_sandboxed(42);
  ASSERT_TRUE(sandbox.init("(version 1)"));

  EXPECT_TRUE(sandbox.check(42));
  EXPECT_FALSE(sandbox.check(43));
  EXPECT_EQ(sandbox.applied_profiles(), std::vector<std::string>{"(version 1)"});
}

}  // namespace
